/*
 * Runs programs as children, plays the far end of TCP links and acts as a telnet caller, all for
 * tests that talk to the host from outside. The child, the TCP pair and the caller share one
 * pattern: received bytes are appended to a buffer, and a mark divides what earlier waits returned
 * from what is still unread. A wait that runs out of time records a test failure, returns the
 * unread rest and moves the mark past it. Server start-up builds on the child class and learns its
 * ports from the child's standard error.
 */
#include "tests/skyhost_support/testing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "skyhost/core/common.h"
#include "tests/time_scale.h"

extern char** environ;

namespace skyhost::testing {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll takes a negative timeout as "wait for ever". Less than one whole
    // millisecond also counts as no time left.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string from_env(const char* name, const char* fallback) {
    const char* v = getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? v : fallback;
}

}  // namespace

std::string skyhost_program() {
    return from_env("SKYHOST_PROGRAM", SKYHOST_PROGRAM_DEFAULT);
}
std::string fake_door_program() {
    return from_env("SKYHOST_FAKE_DOOR", SKYHOST_FAKE_DOOR_DEFAULT);
}
std::string skyraid_program() {
    return from_env("SKYHOST_SKYRAID", SKYHOST_SKYRAID_DEFAULT);
}
std::string demo_dir() {
    return SKYHOST_DEMO_DIR;
}

ScratchDir::ScratchDir() {
    std::string templ =
        std::string(std::filesystem::temp_directory_path()) + "/skyhost-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in NUL.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    path = buf.data();
}

ScratchDir::~ScratchDir() {
    // With an error code passed in, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ScratchDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    // A missing file and an empty one both read as "".
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

GameDirFixture::GameDirFixture() {
    std::filesystem::create_directory(path + "/USERS");
    // These copies throw when a source file is missing, so a test never begins with a half-filled
    // game directory.
    std::filesystem::copy_file(demo_dir() + "/SR.sys", path + "/SR.sys");
    std::filesystem::copy_file(demo_dir() + "/INSTRUCT.TXT", path + "/INSTRUCT.TXT");
}

int16_t record_field(const GameDirFixture& game, int account, size_t offset) {
    char name[32];
    // Account 42 becomes USERS/00000042.ACC.
    snprintf(name, sizeof name, "USERS/%08d.ACC", account);
    std::string acc = game.read(name);
    if (acc.size() < offset + 2) return -1;
    // The field is a signed 16-bit number, low byte first: 2A 00 gives 42. FF FF gives -1, the
    // same value as a missing or short record.
    return static_cast<int16_t>(static_cast<unsigned char>(acc[offset]) |
                                (static_cast<unsigned char>(acc[offset + 1]) << 8));
}

Child::~Child() {
    // A negative exit code means the child has not been reaped yet. After reaping, the system may
    // reuse its pid, and the signal could hit another process.
    if (pid_ > 0 && exit_code_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // On a pty all three fields hold the same descriptor, which must be closed only once.
    if (in_fd_ >= 0 && in_fd_ != io_fd_) close(in_fd_);
    if (out_fd_ >= 0 && out_fd_ != io_fd_) close(out_fd_);
    if (io_fd_ >= 0) close(io_fd_);
    if (!err_path_.empty()) unlink(err_path_.c_str());
}

void Child::start(const std::string& program, const std::vector<std::string>& args,
                  const ChildOptions& o) {
    // Words in the prefix come before the program, so the first of them is what gets executed,
    // with the program as an argument.
    std::vector<std::string> argv_s = o.prefix;
    argv_s.push_back(program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The options' entries replace inherited ones of the same name.
    std::vector<std::string> env_s = o.env;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        // The name keeps its "=", so that an option for PATH= does not also displace a variable
        // whose name merely begins with PATH.
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& mine : o.env)
            replaced = replaced || mine.rfind(name, 0) == 0;
        if (!replaced) env_s.push_back(entry);
    }
    // These pointers refer into the strings above, so neither string vector may change from here
    // until the exec.
    std::vector<char*> argv, envp;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Standard error goes to a file in pipe mode, so a talkative child cannot stall on a full pipe
    // and the log can be read repeatedly. On a pty it goes to the terminal, and this file stays
    // empty.
    char err_templ[] = "/tmp/skyhost-child-err-XXXXXX";
    int err_fd = mkstemp(err_templ);
    ASSERT_GE(err_fd, 0);
    err_path_ = err_templ;
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    int master = -1, slave = -1;
    if (o.io == ChildIo::pipes) {
        // Close-on-exec leaves the child only its dup2 copies. If it inherited the write end of
        // its own input, close_input() would never give it an end of file.
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    } else {
        struct winsize ws = {30, 100, 0, 0};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        if (o.io == ChildIo::pipes) {
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            dup2(err_fd, 2);
        } else {
            // Only a session leader without a controlling terminal can acquire one, so setsid has
            // to come before the ioctl.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
        }
        for (auto [from, to] : o.pass_fds) {
            // The detour through a high number matters when both numbers are equal: dup2 onto
            // itself would leave close-on-exec set, while a real copy clears it. For target 3 the
            // copy lands at 103 or above.
            int copy = fcntl(from, F_DUPFD, 100 + to);
            dup2(copy, to);
        }
        // The forked copy leaves with _exit, so it neither flushes the test's buffered output a
        // second time nor runs its exit handlers. A test sees 126 for a bad directory and 127 for
        // a program that could not be run.
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops its copies of the child's ends; while it held the write end of the output
    // pipe, it could never read an end of file there.
    close(err_fd);
    if (o.io == ChildIo::pipes) {
        close(in_pipe[0]);
        close(out_pipe[1]);
        in_fd_ = in_pipe[1];
        out_fd_ = out_pipe[0];
    } else {
        close(slave);
        io_fd_ = in_fd_ = out_fd_ = master;
    }
}

void Child::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A pipe may take only part of the bytes, so the loop goes on from where the last write
        // stopped. It blocks while the child's input is full.
        ssize_t n = ::write(in_fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << "cannot write to the child";
        done += static_cast<size_t>(n);
    }
}

void Child::close_input() {
    // On pipes this gives the child its end of input. On a pty the terminal stays open for reading
    // and only writing ends.
    if (in_fd_ >= 0 && in_fd_ != io_fd_) close(in_fd_);
    in_fd_ = -1;
}

bool Child::read_some(int timeout_ms) {
    // False covers both a timeout and the end of the output; a caller tells them apart by out_fd_,
    // which turns negative when a pipe ends.
    if (out_fd_ < 0) return false;
    struct pollfd pfd = {out_fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buf[8192];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    // Reading a pty master fails once no process holds the other side. The descriptor is kept in
    // that case, and the destructor closes it through io_fd_.
    if (n <= 0) {
        if (out_fd_ != io_fd_) close(out_fd_);
        out_fd_ = io_fd_ >= 0 && out_fd_ == io_fd_ ? out_fd_ : -1;
        if (io_fd_ >= 0) usleep(10000);  // a pty without a writer: no busy loop
        return false;
    }
    out_.append(buf, static_cast<size_t>(n));
    return true;
}

std::string Child::wait_for(const std::string& text, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        // Text already in the buffer is matched before the clock is looked at, so a late call
        // still succeeds.
        size_t at = out_.find(text, mark_);
        if (at != std::string::npos) {
            std::string seen = out_.substr(mark_, at + text.size() - mark_);
            mark_ = at + text.size();
            return seen;
        }
        // A closed pipe can bring nothing more, so the wait fails at once instead of using up its
        // time.
        if (ms_left(deadline) == 0 || (out_fd_ < 0 && !read_some(0))) {
            ADD_FAILURE() << "timed out waiting for \"" << text << "\"; output since last wait:\n"
                          << out_.substr(mark_) << "\nstandard error:\n"
                          << error_output();
            std::string seen = out_.substr(mark_);
            mark_ = out_.size();
            return seen;
        }
        read_some(std::min(ms_left(deadline), 100));
    }
}

std::string Child::drain(int quiet_ms) {
    // Every successful read starts the quiet period anew, so a child that keeps printing keeps
    // this loop going.
    while (read_some(quiet_ms)) {
    }
    std::string seen = out_.substr(mark_);
    mark_ = out_.size();
    return seen;
}

std::string Child::error_output() const {
    std::ifstream in(err_path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int Child::wait_exit(int timeout_ms) {
    // A child can be reaped only once, so later calls return the stored code.
    if (exit_code_ >= 0) return exit_code_;
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Death by a signal is reported as the shell does it: SIGKILL, number 9, gives 137.
            // The result is never negative, which keeps -1 free for "still running".
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Output may still sit in the pipe or terminal after the child has died; it is
            // collected here for later waits.
            while (read_some(0)) {
            }
            return exit_code_;
        }
        if (ms_left(deadline) == 0) return -1;
        // Reading during the wait keeps the child from blocking on full output and so never
        // reaching its exit.
        if (!read_some(20)) usleep(5000);
    }
}

void Child::signal(int sig) {
    if (pid_ > 0 && exit_code_ < 0) kill(pid_, sig);
}

TcpPair::TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address carries port 0, so the kernel picks a free one and getsockname fetches it for
    // the connect below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        abort();
    far = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the connection from the listen queue, so one thread can connect first
    // and accept afterwards.
    if (connect(far, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
    near = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    int one = 1;
    // Without this, small writes could be held back until earlier ones are acknowledged, which
    // would blur the timing a test sees.
    setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TcpPair::~TcpPair() {
    if (near >= 0) close(near);
    if (far >= 0) close(far);
}

void TcpPair::send(const std::string& bytes) const {
    ASSERT_EQ(::send(far, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

std::string TcpPair::wait_for(const std::string& text, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        size_t at = received.find(text, mark);
        if (at != std::string::npos) {
            std::string seen = received.substr(mark, at + text.size() - mark);
            mark = at + text.size();
            return seen;
        }
        struct pollfd pfd = {far, POLLIN, 0};
        char buf[8192];
        // Starting at -1 keeps "nothing arrived this round" apart from 0, which means the peer has
        // closed.
        ssize_t n = -1;
        if (poll(&pfd, 1, std::min(ms_left(deadline), 100)) > 0) n = recv(far, buf, sizeof buf, 0);
        if (n > 0) received.append(buf, static_cast<size_t>(n));
        if (n == 0 || ms_left(deadline) == 0) {
            ADD_FAILURE() << "timed out waiting for \"" << text << "\"; received since last wait:\n"
                          << received.substr(mark);
            std::string seen = received.substr(mark);
            mark = received.size();
            return seen;
        }
    }
}

std::string TcpPair::drain(int quiet_ms) {
    for (;;) {
        struct pollfd pfd = {far, POLLIN, 0};
        if (poll(&pfd, 1, quiet_ms) <= 0) break;
        char buf[8192];
        ssize_t n = recv(far, buf, sizeof buf, 0);
        if (n <= 0) break;
        received.append(buf, static_cast<size_t>(n));
    }
    std::string seen = received.substr(mark);
    mark = received.size();
    return seen;
}

bool TcpPair::closed_by_peer(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    while (ms_left(deadline) > 0) {
        struct pollfd pfd = {far, POLLIN, 0};
        if (poll(&pfd, 1, std::min(ms_left(deadline), 100)) <= 0) continue;
        char buf[8192];
        ssize_t n = recv(far, buf, sizeof buf, 0);
        // An error such as a reset counts as closed too. Bytes that come before the end are kept
        // for a later wait.
        if (n <= 0) return true;
        received.append(buf, static_cast<size_t>(n));
    }
    return false;
}

ConnectBackPort::ConnectBackPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        abort();
    // The kernel chose the port, and network byte order is turned into the host's before a test
    // passes the number on.
    port = ntohs(addr.sin_port);
}

ConnectBackPort::~ConnectBackPort() {
    if (fd >= 0) close(fd);
}

int ConnectBackPort::accept_door(int timeout_ms) {
    timeout_ms = scaled_ms(timeout_ms);
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) {
        ADD_FAILURE() << "the door did not connect back to port " << port;
        return -1;
    }
    // The accepted descriptor belongs to the caller, who has to close it; this object closes only
    // its listener.
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

TelnetCaller::TelnetCaller(int port, std::string terminal_type, const std::string& source, bool raw,
                           int receive_buffer)
    : terminal_type_(std::move(terminal_type)), raw_(raw) {
    fd = connect_from(source, port, receive_buffer);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to port " << port << " from " << source;
        // With the end flag set, each later wait fails at once rather than sitting out its
        // timeout.
        eof_ = true;
    }
}

TelnetCaller::~TelnetCaller() {
    if (fd >= 0) close(fd);
}

void TelnetCaller::send(const std::string& bytes) {
    if (fd < 0) return;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void TelnetCaller::hang_up() {
    if (fd >= 0) close(fd);
    // Forgetting the number keeps the destructor from closing it again, and turns later sends into
    // no-ops.
    fd = -1;
}

bool EscapeFilter::text(char c) {
    // State 1 follows an ESC, state 2 is inside a sequence opened by "[", and 0 is plain text. For
    // ESC [ 1 ; 3 1 m A the letter m, in the range 0x40 to 0x7E, ends the sequence and only A is
    // text. After an ESC without "[" just one more byte is dropped.
    if (state == 1) {
        state = c == '[' ? 2 : 0;
        return false;
    }
    if (state == 2) {
        if (c >= 0x40 && c <= 0x7E) state = 0;
        return false;
    }
    if (c == '\033') {
        state = 1;
        return false;
    }
    return true;
}

void TelnetCaller::add_text(char c) {
    if (!strip_colour || escapes_.text(c)) text += c;
}

// Telnet: IAC (255) then a command; WILL/WONT/DO/DONT take an option, SB
// runs to IAC SE. The answers are those of an ordinary client.
void TelnetCaller::take(const unsigned char* p, size_t n) {
    // In raw mode nothing is negotiated, and a byte of 255 is ordinary text.
    if (raw_) {
        for (size_t i = 0; i < n; i++)
            add_text(static_cast<char>(p[i]));
        return;
    }
    // Commands may be split across reads. Unfinished ones stay in pending_, and each break below
    // leaves the loop with i still at their first byte.
    pending_.append(reinterpret_cast<const char*>(p), n);
    size_t i = 0;
    std::string reply;
    while (i < pending_.size()) {
        unsigned char c = static_cast<unsigned char>(pending_[i]);
        if (c != 255) {
            add_text(static_cast<char>(c));
            i++;
            continue;
        }
        if (i + 1 >= pending_.size()) break;
        unsigned char cmd = static_cast<unsigned char>(pending_[i + 1]);
        // A doubled 255 stands for one data byte of that value.
        if (cmd == 255) {
            add_text('\xFF');
            i += 2;
        } else if (cmd >= 251 && cmd <= 254) {
            if (i + 2 >= pending_.size()) break;
            unsigned char opt = static_cast<unsigned char>(pending_[i + 2]);
            // The exact bytes of each command are kept, so a test can check what the server
            // negotiated.
            commands.append(pending_, i, 3);
            // Agreeing to option 24 does not yet send the terminal's name; that follows when the
            // server asks for it in a subnegotiation.
            if (cmd == 253 && opt == 24) reply += "\xFF\xFB\x18";  // DO TTYPE: WILL
            if (cmd == 253 && opt == 31)
                reply += "\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0";
            // Only offers to echo (1) and to suppress go-ahead (3) are accepted; other offers get
            // no reply.
            if (cmd == 251 && (opt == 1 || opt == 3)) reply += std::string("\xFF\xFD") + char(opt);
            i += 3;
        } else if (cmd == 250) {
            size_t se = pending_.find("\xFF\xF0", i + 2);
            if (se == std::string::npos) break;
            // For FF FA 18 01 FF F0 at i = 0 the end is found at 4, so the content is the two
            // bytes 18 01 and parsing resumes at 6.
            std::string sub = pending_.substr(i + 2, se - i - 2);
            commands.append(pending_, i, se + 2 - i);
            // 18 01 asks for the terminal type. A caller built with an empty type leaves the
            // request unanswered.
            if (sub == std::string("\x18\x01", 2) && !terminal_type_.empty())
                reply += "\xFF\xFA\x18" + std::string(1, '\0') + terminal_type_ + "\xFF\xF0";
            i = se + 2;
        } else {
            commands.append(pending_, i, 2);
            i += 2;
        }
    }
    pending_.erase(0, i);
    if (!reply.empty()) send(reply);
}

bool TelnetCaller::pump(int timeout_ms) {
    if (fd < 0 || eof_) return false;
    struct pollfd pfd = {fd, POLLIN | POLLPRI, 0};
    // A timeout returns true because the connection is still open; false is kept for its end.
    if (poll(&pfd, 1, timeout_ms) <= 0) return true;
    unsigned char buf[8192];
    if (pfd.revents & POLLPRI) {
        // Urgent data lies outside the normal stream and has to be fetched with MSG_OOB; it never
        // shows up in the text.
        char byte = 0;
        if (recv(fd, &byte, 1, MSG_OOB) == 1) urgent = static_cast<unsigned char>(byte);
    }
    // Poll may have woken for the urgent byte alone, and a blocking read would then hang.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    take(buf, static_cast<size_t>(n));
    return true;
}

std::string TelnetCaller::wait_for(const std::string& wanted, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        size_t at = text.find(wanted, mark);
        if (at != std::string::npos) {
            std::string seen = text.substr(mark, at + wanted.size() - mark);
            mark = at + wanted.size();
            return seen;
        }
        // A closed connection ends the wait early, but only after the search above has seen
        // everything that was received.
        if (ms_left(deadline) == 0 || !pump(std::min(ms_left(deadline), 100))) {
            ADD_FAILURE() << "timed out waiting for \"" << wanted << "\"; text since last wait:\n"
                          << text.substr(mark);
            std::string seen = text.substr(mark);
            mark = text.size();
            return seen;
        }
    }
}

std::string TelnetCaller::drain(int quiet_ms) {
    for (;;) {
        // Commands count as activity too, so a burst of negotiation without text does not pass for
        // silence.
        size_t before = text.size() + commands.size();
        if (!pump(quiet_ms) || text.size() + commands.size() == before) break;
    }
    std::string seen = text.substr(mark);
    mark = text.size();
    return seen;
}

bool TelnetCaller::closed(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    while (ms_left(deadline) > 0)
        if (!pump(std::min(ms_left(deadline), 100))) return true;
    return false;
}

void enlist(TelnetCaller& c, const std::string& call_sign) {
    c.wait_for("Please enter your call sign > ");
    c.line(call_sign);
    for (int i = 0; i < 4; i++) {
        // Each answer waits for its own prompt, and the mark moves past that prompt, so the next
        // round cannot match the same one again.
        c.wait_for("> ");
        c.line("Quip " + std::to_string(i));
    }
    c.wait_for("(AF - SRC): ");
}

// NOCASE makes names and handles unique regardless of ASCII case: "Maverick" and "maverick" clash.
// The password is the one column besides the id that may be NULL by declaration.
const char* const kUsersTableOfStep0 =
    "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " handle TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT,"
    " charset TEXT NOT NULL DEFAULT '',"
    " created TEXT NOT NULL DEFAULT (datetime('now')),"
    " last_login TEXT NOT NULL DEFAULT '');";

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The label is six characters long and atol skips the blanks after it, so "VmRSS:  5120 kB"
    // gives 5120. A process that has gone, or has no such line, gives -1.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

bool under_emulator(pid_t pid) {
    std::error_code ec;
    // Under user-mode emulation the link names the emulator's binary instead of the program's. A
    // link that cannot be read counts as not emulated.
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && exe.filename().string().find("qemu") != std::string::npos;
}

void ServerProcess::start(const std::string& game_dir, std::vector<std::string> extra,
                          const ChildOptions& options) {
    std::vector<std::string> args = {"serve", game_dir, "--pause-ms", "0"};
    // Port 0 lets the system choose, so servers of tests running side by side do not collide; the
    // real numbers are read back from the log.
    if (telnet) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    if (ssh) args.insert(args.end(), {"--ssh", "127.0.0.1:0"});
    if (rlogin) args.insert(args.end(), {"--rlogin", "127.0.0.1:0"});
    args.insert(args.end(), extra.begin(), extra.end());
    child.start(skyhost_program(), args, options);
    // Every front door's line: "listening on ADDRESS:PORT", "SSH on ADDRESS:PORT",
    // "RLOGIN on ADDRESS:PORT".
    auto port_after = [](const std::string& log, const char* line) {
        size_t at = log.find(line);
        return at == std::string::npos ? 0 : atoi(log.c_str() + at + strlen(line));
    };
    for (int waited = 0; waited < scaled_ms(30000); waited += 20) {
        std::string log = child.error_output();
        port = port_after(log, "listening on 127.0.0.1:");
        ssh_port = port_after(log, "SSH on 127.0.0.1:");
        rlogin_port = port_after(log, "RLOGIN on 127.0.0.1:");
        // Only the front doors that were switched on are waited for; the port of any other stays
        // 0.
        if ((!telnet || port > 0) && (!ssh || ssh_port > 0) && (!rlogin || rlogin_port > 0)) return;
        usleep(20000);
    }
    ADD_FAILURE() << "the server did not start:\n" << child.error_output();
}

std::vector<std::string> fake_door_log(const std::string& game_dir) {
    std::string text;
    read_file(game_dir + "/FAKEDOOR.LOG", text);
    return split_lines(text);
}

std::vector<std::string> with_fake_door(std::vector<std::string> extra) {
    // The door option comes first and the test's own arguments follow it.
    std::vector<std::string> a = {"--door", fake_door_program()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

void add_user(const GameDirFixture& game, const std::string& name, const std::string& password) {
    Child add;
    add.start(skyhost_program(), {"users", game.path, "add", name, "--password-stdin"});
    add.write(password + "\n");
    // The newline ends the password, and closing the input tells the program that nothing more
    // will come.
    add.close_input();
    // Waiting for the exit means the command has finished before the test goes on. A failed
    // assertion returns from this helper only, not from the test that called it.
    ASSERT_EQ(add.wait_exit(), 0) << add.error_output();
}

}  // namespace skyhost::testing
