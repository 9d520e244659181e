// Helpers for the host's tests: paths of the built programs, and a child
// process (skyhost, usually) driven the way a caller would drive it, over
// pipes, a pseudo-terminal or a socket.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/loopback.h"

namespace skyhost::testing {

std::string skyhost_program();
std::string fake_door_program();
std::string skyraid_program();
std::string demo_dir();

// A scratch directory, removed afterwards.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    std::string path;  // without a trailing '/'
    std::string file(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // "" when missing
};

// A game directory with USERS, SR.sys and INSTRUCT.TXT from the demo.
struct GameDirFixture : ScratchDir {
    GameDirFixture();
};

// The little-endian 16-bit field at `offset` of USERS/<account>.ACC, or -1
// when the file is missing or too short.
int16_t record_field(const GameDirFixture& game, int account, size_t offset);

enum class ChildIo {
    pipes,  // standard input and output are pipes; standard error a file
    pty,    // all three on a fresh pseudo-terminal in its normal (cooked) mode
};

struct ChildOptions {
    ChildIo io = ChildIo::pipes;
    std::vector<std::string> env;               // NAME=VALUE added
    std::vector<std::pair<int, int>> pass_fds;  // (fd here, fd in the child)
    std::vector<std::string> prefix;            // run under this (faketime ...)
    std::string cwd;
};

class Child {
  public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void start(const std::string& program, const std::vector<std::string>& args,
               const ChildOptions& options = {});
    void write(const std::string& bytes);
    void close_input();
    // Output since the last wait up to and including `text`; records a
    // test failure when it does not come within the time.
    std::string wait_for(const std::string& text, int timeout_ms = 15000);
    // Reads until nothing came for `quiet_ms`; returns the output since the
    // last wait.
    std::string drain(int quiet_ms = 200);
    const std::string& output() const { return out_; }
    std::string error_output() const;  // the child's standard error (pipes mode)
    // Exit code (128 + signal), -1 when it did not end within the time.
    int wait_exit(int timeout_ms = 15000);
    void signal(int sig);
    pid_t pid() const { return pid_; }
    int terminal() const { return io_fd_; }  // pty master (pty mode)

  private:
    bool read_some(int timeout_ms);
    pid_t pid_ = -1;
    int in_fd_ = -1;   // pipes: child's stdin; pty: master
    int out_fd_ = -1;  // pipes: child's stdout; pty: master
    int io_fd_ = -1;
    int exit_code_ = -1;
    std::string err_path_;
    std::string out_;
    size_t mark_ = 0;
};

// A connected pair of loopback TCP sockets: `far` plays the caller's end,
// `near` is the end handed to the program under test.
struct TcpPair {
    TcpPair();
    // The far end alone: a connection the program under test made.
    explicit TcpPair(int accepted) : far(accepted) {}
    ~TcpPair();
    int near = -1;
    int far = -1;
    void send(const std::string& bytes) const;
    // Reads until `text` arrives (raw bytes, telnet commands included).
    std::string wait_for(const std::string& text, int timeout_ms = 15000);
    std::string drain(int quiet_ms = 200);
    bool closed_by_peer(int timeout_ms = 15000);
    std::string received;
    size_t mark = 0;
};

// The port of a BBS that lends no socket: it listens on loopback and the
// door connects back to it.
struct ConnectBackPort {
    ConnectBackPort();
    ~ConnectBackPort();
    ConnectBackPort(const ConnectBackPort&) = delete;
    ConnectBackPort& operator=(const ConnectBackPort&) = delete;
    int fd = -1;
    int port = 0;
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    // The door's connection, -1 when none came within the time.
    int accept_door(int timeout_ms = 15000);
};

// Drops ANSI escape sequences (ESC [ ... final byte) from a byte stream.
struct EscapeFilter {
    int state = 0;      // 1 after ESC, 2 inside ESC [
    bool text(char c);  // 1 when `c` is text
};

// A telnet caller over loopback: answers the server's negotiation as a
// client does (terminal type, window size), and keeps the text apart from
// the telnet commands.
struct TelnetCaller {
    // `source`: the loopback address (127.x.y.z) to call from; "" for any.
    // `raw`: the server speaks no telnet (RLOGIN): every byte is text.
    // `receive_buffer`: as connect_from's (a caller who never reads).
    explicit TelnetCaller(int port, std::string terminal_type = "xterm-256color",
                          const std::string& source = "", bool raw = false, int receive_buffer = 0);
    ~TelnetCaller();
    void send(const std::string& bytes);
    void line(const std::string& text) { send(text + "\r\n"); }
    std::string wait_for(const std::string& text, int timeout_ms = 15000);
    std::string drain(int quiet_ms = 200);
    bool closed(int timeout_ms = 15000);  // 1 when the server hung up
    void hang_up();
    bool strip_colour = false;  // drop ANSI escape sequences from `text`
    std::string text;           // received, telnet commands removed
    std::string commands;       // the telnet commands received, raw
    int urgent = -1;            // the last urgent (out-of-band) byte received
    size_t mark = 0;
    int fd = -1;

  protected:
    bool pump(int timeout_ms);  // false when the connection closed

  private:
    void take(const unsigned char* p, size_t n);
    std::string terminal_type_;
    bool raw_ = false;
    void add_text(char c);
    std::string pending_;
    EscapeFilter escapes_;
    bool eof_ = false;
};

// The game's enlistment of a new pilot, up to the command prompt.
void enlist(TelnetCaller& c, const std::string& call_sign);

// The registry's users table as every registry before the SSH keys had it
// (schema step 0), for the tests of the schema's upgrades.
extern const char* const kUsersTableOfStep0;

// VmRSS of a process in kB, -1 when it is gone.
long rss_kb(pid_t pid);
// 1 when the process runs under a user-mode emulator (qemu-user, started
// through binfmt_misc for another architecture's program). Its VmRSS then
// holds the emulator's cache of translated code, which grows with every
// code path the program takes for the first time: it says nothing of the
// program's own memory, which the native run of the same test bounds.
bool under_emulator(pid_t pid);

// skyhost serve on a free loopback port.
struct ServerProcess {
    Child child;
    bool telnet = true;  // set before start: which front doors it opens
    bool ssh = false;
    bool rlogin = false;
    int port = 0;         // telnet
    int ssh_port = 0;     // SSH
    int rlogin_port = 0;  // RLOGIN
    // Starts it and waits for the line of each front door.
    void start(const std::string& game_dir, std::vector<std::string> extra,
               const ChildOptions& options = {});
    std::string log() const { return child.error_output(); }
};

// Lines of FAKEDOOR.LOG in a game directory.
std::vector<std::string> fake_door_log(const std::string& game_dir);

// serve's arguments for the fake door, then `extra`.
std::vector<std::string> with_fake_door(std::vector<std::string> extra = {});

// A registry user made with `skyhost users DIR add NAME --password-stdin`.
void add_user(const GameDirFixture& game, const std::string& name, const std::string& password);

// One exchange at the real game's combat prompt, over any caller of the
// tests (line, send, wait_for): the space goes as soon as the target number
// is on the screen. What follows up to "hit points left.".
template <class Caller>
std::string exchange(Caller& c) {
    c.line("Fight");
    std::string prompt = c.wait_for("Hit any key to continue....");
    size_t at = prompt.find("at the number ");
    EXPECT_NE(at, std::string::npos) << prompt;
    std::string number = at == std::string::npos ? "1" : prompt.substr(at + 14, 1);
    c.send("k");
    c.wait_for(number + ".");
    c.send(" ");
    return c.wait_for("hit points left.");
}

}  // namespace skyhost::testing
