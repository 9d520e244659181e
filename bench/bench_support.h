// Pieces shared by the benchmarks: a node host end that starts the real
// door and reads what it sends with a receive time for every packet, the
// door's end of the link attached in this process with a thread that
// drains the host's end, game directories with many accounts, and the
// figures (median, percentiles, the machine).
//
// Every benchmark measures its baseline in the same run as its figure,
// because the machines they run on are shared and noisy.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/pilot_record.h"
#include "tests/scripted_host.h"
#include "tests/websocket_client.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace bench {

using Clock = std::chrono::steady_clock;

// --- figures -----------------------------------------------------------------

double percentile(std::vector<double> values, double p);  // p in 0..100
// "nproc 15, AMD EPYC" for the reports.
std::string machine();
// Prints one figure line: what, the figure, the baseline, the ratio and
// whether the target holds.
void report(const std::string& what, const std::string& figure, const std::string& baseline,
            const std::string& verdict);

// --- a baseline and its subject, interleaved -------------------------------------

// Times taken in pairs, the baseline then the subject, A B A B ..., so that
// both of a pair see the same moment of a shared machine. The figure is the
// median of the per-pair ratios subject / baseline, with its spread.
struct Pairs {
    std::vector<double> baseline, subject;
    void add(double base, double subj) {
        baseline.push_back(base);
        subject.push_back(subj);
    }
    std::vector<double> ratios() const;
    double median_ratio() const;
};
// "median of 11 pair ratios 1.32 x (p25-p75 1.28-1.36, range 1.21-1.45);
// target <= 1.5 x: met" (or "MISSED"): the verdict says itself whether the
// median ratio meets the target.
std::string ratio_verdict(const Pairs& pairs, double target);
// Prints the line of a pair figure: the subject's and the baseline's median
// in milliseconds (or `unit`) and the ratio verdict.
void report_pairs(const std::string& what, const std::string& baseline_name, const Pairs& pairs,
                  double target, const char* unit = "ms");

// A listening loopback TCP socket on a free port; `addr` gets its address.
// Aborts when there is none to be had.
int loopback_listener(struct sockaddr_in& addr);

// The bare network's share of a round: a loopback TCP peer in a child
// process that answers every two bytes with `answer` bytes at once.
class BarePeer {
  public:
    explicit BarePeer(size_t answer);
    ~BarePeer();
    BarePeer(const BarePeer&) = delete;
    BarePeer& operator=(const BarePeer&) = delete;
    // Two bytes out, the answer back; `took_us` from the send; 0 when the
    // peer is gone.
    int round(double& took_us);

  private:
    size_t answer_;
    int fd_ = -1;
    pid_t child_ = -1;
};

// --- game directories ----------------------------------------------------------

// Writes `count` accounts named first..first+count-1 (call signs "Pilot1"
// ...), all alive and stamped today, each with `bank` in the bank. Past
// 32767 the record's own number wraps; only the file name counts there.
void populate(const TempGameDir& dir, int count, uint32_t bank = 0, int first = 1);
// Writes SR.sys with the default settings but 30,000 visits a day, so that
// every round of a benchmark can be a visit of its own.
void allow_every_visit(const TempGameDir& dir);
// The account files of USERS/ in directory order, as the game's search
// returns them.
std::vector<std::string> account_names(const TempGameDir& dir);

// --- the door as a separate process ----------------------------------------------

struct Packet {
    int channel = 0;       // 0: serial bytes
    int16_t type = 0;      // message type (channels other than 0)
    std::string payload;   // text, or the serial bytes
    size_t size = 0;       // bytes received, channel field included
    Clock::time_point at;  // when recv returned it
};

class DoorProcess {
  public:
    DoorProcess(const TempGameDir& dir, std::shared_ptr<HostTables> tables, HostOptions options);
    ~DoorProcess();

    // Starts skyraid on the game directory and sends the session start.
    void start();
    pid_t pid() const { return pid_; }
    int fd() const { return fd_; }

    void type(const std::string& line);  // a line from the caller
    void key(char c);                    // one keystroke on the serial line
    void hang_up();                      // closes the host's end
    void end();                          // the host's end order
    void shut_down();                    // shuts the host's end down for writing
    // One packet, or false when none came within `timeout_ms`.
    bool receive(Packet& p, int timeout_ms);
    // Reads until the text (serial bytes and text messages together) since
    // the last wait holds `text`; returns it, or "" after `timeout_ms`.
    std::string wait_for(const std::string& text, int timeout_ms = 10000);
    // As wait_for, for the first of several texts; `which` gets its index.
    std::string wait_for_any(const std::vector<std::string>& texts, int& which,
                             int timeout_ms = 10000);
    // The exit status as ScriptedHost gives it, -1 on time-out.
    int wait_exit(int timeout_ms = 10000);

  private:
    std::string game_dir_;
    std::shared_ptr<HostTables> tables_;
    HostOptions options_;
    int fd_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string seen_;
};

// A pilot for `options` that ends up at the command prompt: the default
// pilot of make_pilot with the number, handle and call sign of the node.
PilotRecord pilot_for(const HostOptions& options, const char* call_sign);

// --- the door in this process ------------------------------------------------------

// Attaches the door's end of the link in this process with the session
// values set, as the start-up would, and drains the host's end on a thread
// of its own so that long outputs never block the door.
class InProcessDoor {
  public:
    explicit InProcessDoor(const TempGameDir& dir);
    ~InProcessDoor();
    void type(const std::string& line);  // queued before the game reads it
    uint64_t bytes_drained() const { return drained_.load(); }
    uint64_t packets_drained() const { return packets_.load(); }
    // The door's end of the link, for a bare loop that sends what the door
    // sends on the same socket to the same drain.
    int door_fd() const { return door_fd_; }

  private:
    std::shared_ptr<HostTables> tables_;
    int host_fd_ = -1;
    int door_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> drained_{0};
    std::atomic<uint64_t> packets_{0};
    std::thread drain_;
};

// --- skyhost serve and its telnet callers --------------------------------------------

// 1 when `program` has the text of `option` in it: a host that knows that
// option (a baseline build may be older than it).
bool knows_option(const std::string& program, const std::string& option);

// skyhost serve on a free loopback port with the real door, its log in a
// file of its own.
class ServeProcess {
  public:
    // It runs with the sysop's settings (pause unit 1,000 ms, idle limit 10
    // minutes) unless `extra` names others; the sign-up budgets are opened
    // (100,000 an hour, and as many per source) unless `extra` names
    // --signups-per-hour, since a crowd of new callers would pass them. Before start: `cpus`
    // ("0,1", "2-14") pins the server, and with it its doors, to those processors.
    std::string cpus;
    ~ServeProcess();
    // 0 when the server did not come up.
    int start(const TempGameDir& dir, const std::vector<std::string>& extra = {});
    int port() const { return port_; }
    int web_port() const { return web_port_; }        // with --web 127.0.0.1:0 among `extra`
    int ssh_port() const { return ssh_port_; }        // with --ssh 127.0.0.1:0 among `extra`
    int rlogin_port() const { return rlogin_port_; }  // with --rlogin 127.0.0.1:0
    pid_t pid() const { return pid_; }
    std::string log() const;
    int stop();  // SIGTERM, then the exit status

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    int web_port_ = 0;
    int ssh_port_ = 0;
    int rlogin_port_ = 0;
    std::string log_path_;
};

// The children of `host` named `name` (as /proc/PID/stat has it) that
// still run.
std::vector<pid_t> children_named(pid_t host, const std::string& name);
// The door processes (skyraid) that `host` has started and that still run.
std::vector<pid_t> doors_of(pid_t host);

// A caller over loopback telnet: answers the negotiation as a terminal
// does (terminal type "xterm", a window size) and keeps the text apart from
// the telnet commands.
class TelnetClient {
  public:
    // `source`: the loopback address to call from (127.x.y.z), "" for any;
    // a crowd of callers comes from addresses of its own, as it would.
    // `receive_buffer`: SO_RCVBUF in bytes when not 0 (a caller who stops
    // reading then fills it at once).
    // `raw`: the server speaks no telnet (an RLOGIN caller, whose header
    // rlogin_header sends): every byte is text.
    explicit TelnetClient(int port, const std::string& source = "", int receive_buffer = 0,
                          bool raw = false);
    // A caller on a descriptor of its own already connected (the far end of
    // the socket pair a BBS gives a door as its standard input and output);
    // the client owns it from now on.
    struct Connected {
        int fd;
    };
    explicit TelnetClient(Connected c) : fd_(c.fd) {}
    ~TelnetClient();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void send(const std::string& bytes);
    void line(const std::string& text) { send(text + "\r\n"); }
    // Text since the last wait up to and including `wanted`; "" after the
    // time-out or when the server hung up. arrival() is when the bytes that
    // completed it were received.
    std::string wait_for(const std::string& wanted, int timeout_ms = 15000);
    Clock::time_point arrival() const { return arrival_; }
    void hang_up();
    bool closed_by_server(int timeout_ms);

  private:
    bool pump(int timeout_ms);
    void take(const unsigned char* p, size_t n);
    int fd_ = -1;
    bool eof_ = false;
    bool raw_ = false;
    std::string pending_, text_;
    Clock::time_point arrival_;
};

// A member BBS's RLOGIN header on a raw TelnetClient: the client user (the
// member's secret or the caller's name), "[TAG]name", terminal "ansi-bbs".
void rlogin_header(TelnetClient& c, const std::string& client_user, const std::string& user);

// The telnet layer of a caller: takes the bytes `p` received, appends their
// text to `text` (keeping an unfinished command in `pending`) and returns
// what a terminal answers to the commands among them.
std::string telnet_take(std::string& pending, const unsigned char* p, size_t n, std::string& text);

// A caller over loopback SSH (libssh's client) with a pty of type "xterm",
// for the same figures as TelnetClient's.
class SshClient {
  public:
    SshClient(int port, const std::string& user, const std::string& source = "");
    ~SshClient();
    // The key exchange, then a password ("" for the "none" method), then a
    // pty and the shell. 1 when all went through.
    int log_in(const std::string& password);
    int connect();
    int authenticate(const std::string& password);
    int open_shell();
    void send(const std::string& bytes);
    void line(const std::string& text) { send(text + "\r"); }
    std::string wait_for(const std::string& wanted, int timeout_ms = 15000);
    Clock::time_point arrival() const { return arrival_; }
    bool closed_by_server(int timeout_ms);
    // libssh's session, for options before connect (the algorithms, re-keys).
    ::ssh_session_struct* session() const { return session_; }

  private:
    bool pump(int timeout_ms);
    int fd_ = -1;
    ::ssh_session_struct* session_ = nullptr;
    ::ssh_channel_struct* channel_ = nullptr;
    bool eof_ = false;
    std::string text_;
    Clock::time_point arrival_;
};

// The build these drivers belong to (the folder of skyhost/skyhost), the
// subject beside a --baseline build.
std::string this_build();

// Caller i's own loopback address: 127.1.x.y.
std::string caller_address(int i);
// Caller i's call sign in a crowd: "PilotAAA", "PilotAAB", ... (letters
// only, as call signs must be).
std::string crowd_call_sign(int i);

// The command prompt as a colour (ANSI) caller receives it: its last bytes.
std::string colour_prompt();
// Signs up a new registry user `name` and enlists its pilot `call_sign`;
// 1 at the first command prompt. Every step may take `timeout_ms` (a crowd
// signing up at once waits for the password hashing in turn).
int sign_up_and_enlist(TelnetClient& c, const std::string& name, const std::string& call_sign,
                       int timeout_ms = 15000);
// The same for a caller of the web port, and for one of the SSH port.
int sign_up_and_enlist(WebSocketClient& c, const std::string& name, const std::string& call_sign,
                       int timeout_ms = 15000);
int sign_up_and_enlist(SshClient& c, const std::string& name, const std::string& call_sign,
                       int timeout_ms = 15000);
// An RLOGIN caller (after rlogin_header) has no sign-up: the enlistment alone.
int enlist(TelnetClient& c, const std::string& call_sign, int timeout_ms = 15000);
// Their steps: the text to wait for, then the answer, a line or a single
// key (the last step, the prompt, answers nothing).
struct SignUpStep {
    std::string wanted, answer;
    bool line;
};
// The door's enlistment alone, up to the first command prompt.
std::vector<SignUpStep> enlist_steps(const std::string& call_sign);
std::vector<SignUpStep> sign_up_steps(const std::string& name, const std::string& call_sign);
// The commands of a crowd's visits, in turn: a mix of quick ones, two that
// save the account, and LIST of every pilot.
const std::vector<std::string>& visit_script();

// --- /proc -----------------------------------------------------------------------

// Nanoseconds the process has run on a processor (schedstat, first field).
uint64_t cpu_ns(pid_t pid);
// The times the scheduler ran the process's main thread (the third field of
// /proc/PID/schedstat): a sleeping process that wakes adds one.
uint64_t run_count(pid_t pid);
// The same summed over all of the process's threads.
uint64_t process_cpu_ns(pid_t pid);
// Pins the calling process to the processors of `list` ("0,1", "2-14");
// 0 when the list does not parse or the kernel refuses.
int pin_to_cpus(const std::string& list);
// The load averages of /proc/loadavg ("5.1 4.2 3.9").
std::string load_average();
// A "Vm..."/"Rss..." line of /proc/PID/status in kB, -1 when missing.
long status_kb(pid_t pid, const char* field);

}  // namespace bench
