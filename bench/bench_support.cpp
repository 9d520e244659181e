/*
 * Computes and prints benchmark figures, starts doors and hosts, plays their callers, and reads
 * CPU, memory and process data from /proc. DoorProcess exchanges packets with one spawned door,
 * InProcessDoor attaches the link inside this process, and ServeProcess runs a whole host and
 * learns its ports from its log. Waiting works alike in the clients and DoorProcess: arriving
 * bytes collect in a buffer, and a wait cuts that buffer just after the match, so texts must be
 * awaited in the order they arrive. The sign-up scripts are step lists that run over any client
 * offering wait_for, line and send.
 */
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "data/game_state.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/platform_fs.h"
#include "link/terminal.h"

extern char** environ;

namespace bench {

namespace {
// Part milliseconds are dropped and the past counts as 0, so the result can go straight to poll()
// without turning into its endless negative timeout.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// A client's wait for `wanted` in the text it has received: the text up to
// and including it, taken out of `text`; "" after `timeout_ms` or when
// `pump` (which takes in what arrives within the milliseconds it is given)
// says the server hung up.
template <class Pump>
std::string wait_in(std::string& text, const std::string& wanted, int timeout_ms, Pump pump) {
    // The search comes before the deadline check, so text already received is found even with a
    // timeout of 0, and so is what the last pump brought in.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t from = 0;  // what lies before cannot hold the start of a match
    for (;;) {
        size_t at = text.find(wanted, from);
        if (at != std::string::npos) {
            std::string seen = text.substr(0, at + wanted.size());
            text.erase(0, at + wanted.size());
            return seen;
        }
        // Only the last wanted.size() - 1 bytes can begin a match that is still arriving. With 12
        // bytes held and 5 wanted, the next search starts at 8 and covers the last 4.
        from = text.size() >= wanted.size() ? text.size() - wanted.size() + 1 : 0;
        if (ms_left(deadline) == 0 || !pump(std::min(ms_left(deadline), 100))) return "";
    }
}

// Whether the server hangs up within `timeout_ms`.
template <class Pump>
bool closed_within(int timeout_ms, Pump pump) {
    // Whatever arrives during the wait still goes through the client's pump into its text, so a
    // later wait_for() can find it.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ms_left(deadline) > 0)
        if (!pump(std::min(ms_left(deadline), 100))) return true;
    return false;
}

// Retries only a send that a signal interrupted; any other failure drops the packet silently.
// MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end the
// benchmark.
void send_packet(int fd, const std::string& packet) {
    while (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}
}  // namespace

// Interpolates between the two nearest ranks, on a sorted copy of the caller's values. For 10, 20,
// 30, 40 and p = 50 the rank is 1.5, so the result lies halfway between 20 and 30, at 25. An empty
// list gives 0, which callers must tell apart from a measured 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    double rank = p / 100.0 * static_cast<double>(values.size() - 1);
    size_t low = static_cast<size_t>(std::floor(rank));
    // At p = 100 low is already the last index; the clamp keeps high inside the list.
    size_t high = std::min(values.size() - 1, low + 1);
    double frac = rank - static_cast<double>(low);
    return values[low] + (values[high] - values[low]) * frac;
}

std::string machine() {
    std::ifstream in("/proc/cpuinfo");
    std::string line, model = "unknown";
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            // The + 2 steps over the colon and the blank after it. The first processor's line
            // speaks for all; without such a line the model stays "unknown".
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return "nproc " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + ", " + model;
}

void report(const std::string& what, const std::string& figure, const std::string& baseline,
            const std::string& verdict) {
    printf("%-34s %-36s baseline %-30s %s\n", what.c_str(), figure.c_str(), baseline.c_str(),
           verdict.c_str());
    // Output to a pipe or file is buffered in blocks; the flush makes each result appear as soon
    // as it is measured.
    fflush(stdout);
}

// Entry i of subject is divided by entry i of baseline, so both must be filled in step. An
// unpaired tail and pairs whose baseline is not above 0 are left out, so the result may be shorter
// than either list.
std::vector<double> Pairs::ratios() const {
    std::vector<double> r;
    for (size_t i = 0; i < baseline.size() && i < subject.size(); i++)
        if (baseline[i] > 0) r.push_back(subject[i] / baseline[i]);
    return r;
}

double Pairs::median_ratio() const {
    return percentile(ratios(), 50);
}

// Judges the median of the ratios, not the ratio of the medians: baseline 100, 200 and subject
// 110, 260 give 1.10 and 1.30, median 1.20.
std::string ratio_verdict(const Pairs& pairs, double target) {
    std::vector<double> r = pairs.ratios();
    double median = percentile(r, 50);
    char text[192];
    // percentile() returns 0 for an empty list, which would pass any target above zero; the empty
    // check makes a run without usable pairs count as MISSED.
    snprintf(text, sizeof text,
             "median of %zu pair ratios %.2f x (p25-p75 %.2f-%.2f, range %.2f-%.2f); "
             "target <= %.1f x: %s",
             r.size(), median, percentile(r, 25), percentile(r, 75), percentile(r, 0),
             percentile(r, 100), target, !r.empty() && median <= target ? "met" : "MISSED");
    return text;
}

// The two printed medians are taken from each side alone, while the verdict comes from the pairs,
// so dividing one median by the other need not give the ratio shown.
void report_pairs(const std::string& what, const std::string& baseline_name, const Pairs& pairs,
                  double target, const char* unit) {
    char figure[64], base[96];
    snprintf(figure, sizeof figure, "median %.1f %s", percentile(pairs.subject, 50), unit);
    snprintf(base, sizeof base, "%s, median %.1f %s", baseline_name.c_str(),
             percentile(pairs.baseline, 50), unit);
    report(what, figure, base, ratio_verdict(pairs, target));
}

// Binds port 0 so that the kernel picks a free port, then getsockname() writes that port back into
// `addr`, ready for the caller's connect(). The caller owns the returned descriptor; any failure
// aborts.
int loopback_listener(struct sockaddr_in& addr) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        abort();
    return listener;
}

// Forks a child that returns `answer` bytes for every two bytes it gets, a floor to measure real
// servers against. The listener exists before the fork, so the parent's connect() succeeds through
// the backlog even if the child has not reached accept() yet.
BarePeer::BarePeer(size_t answer) : answer_(answer) {
    struct sockaddr_in addr;
    int listener = loopback_listener(addr);
    child_ = fork();
    // The child never leaves this block: it loops until the connection ends and then uses _exit(),
    // so it runs none of the parent's destructors or stdio flushes.
    if (child_ == 0) {
        int fd = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string out(answer, 'x');
        char in[2];
        for (;;) {
            size_t got = 0;
            // TCP may deliver the two bytes separately, so they are counted until both are in;
            // answering after one would put the rounds out of step.
            while (got < 2) {
                ssize_t n = recv(fd, in + got, 2 - got, 0);
                if (n <= 0) _exit(0);
                got += static_cast<size_t>(n);
            }
            send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
    }
    close(listener);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The wait after the kill reaps the child, so a run with many peers leaves no zombies behind.
BarePeer::~BarePeer() {
    close(fd_);
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
}

// Times from just before the send to the last byte of the answer, which may take several reads.
// Returns 0 if the connection ends first and then leaves `took_us` untouched.
int BarePeer::round(double& took_us) {
    auto t0 = Clock::now();
    send(fd_, "\r\n", 2, MSG_NOSIGNAL);
    char buf[16384];
    size_t got = 0;
    while (got < answer_) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    took_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    return 1;
}

// Writes accounts first to first + count - 1 straight to disk, replacing files of the same number.
// The USERS directory must exist, since open() creates only the file.
void populate(const TempGameDir& dir, int count, uint32_t bank, int first) {
    for (int n = first; n < first + count; n++) {
        std::string sign = "Pilot" + std::to_string(n);
        // The record's number has 16 signed bits, so only the low 15 bits of n are kept: 40000
        // becomes 7232. The call sign and file name keep the full n and stay distinct.
        PilotRecord p = make_pilot(static_cast<int16_t>(n & 0x7FFF), sign.c_str(), "Someone");
        p.bank = bank;
        unsigned char image[kPilotRecordSize];
        encode_pilot(p, image);
        char name[32];
        // Eight digits with leading zeros: n = 42 gives USERS/00000042.ACC. The name is simply
        // appended to dir.path(), which must therefore end in a slash.
        snprintf(name, sizeof name, "USERS/%.08d.ACC", n);
        int fd = open((dir.path() + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, image, sizeof image) != static_cast<ssize_t>(sizeof image)) abort();
        close(fd);
    }
}

// The lines carry no keys, so a setting is told only by its position; inserting or dropping one
// shifts all that follow.
void allow_every_visit(const TempGameDir& dir) {
    std::string settings;
    for (const char* l :
         {"BBS", "Sysop", "30000", "10",  "10", "50",  "10", "5",  "10", "60", "500",
          "100", "70",    "15",    "YES", "30", "YES", "10", "25", "2",  "X_Q"})
        settings += std::string(l) + "\r\n";
    dir.write("SR.sys", settings);
}

std::vector<std::string> account_names(const TempGameDir& dir) {
    std::vector<std::string> names;
    fs_find_files((dir.path() + "USERS/*.ACC").c_str(), names);
    return names;
}

DoorProcess::DoorProcess(const TempGameDir& dir, std::shared_ptr<HostTables> tables,
                         HostOptions options)
    : game_dir_(dir.path()), tables_(std::move(tables)), options_(std::move(options)) {
    // The parameters have been moved from by now, so the body must use the members. This only
    // fills in the node's entry in the tables, which other doors may share; no process exists
    // until start().
    tables_->set_user(options_.node, options_.user_name, options_.handle, options_.account,
                      options_.linefeed);
    tables_->set_graphics(options_.node, options_.graphics);
}

DoorProcess::~DoorProcess() {
    // A status of 0 or more means wait_exit() has already reaped the process. Its number may since
    // belong to another process, so it must not be signalled.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
}

// Spawns the door and sends the session start as its first packet; type(), key() and end() need
// the descriptor this call fills in.
void DoorProcess::start() {
    pid_ = spawn_door({game_dir_}, *tables_, options_, game_dir_, fd_);
    if (pid_ < 0) abort();
    send_packet(fd_, session_start_packet(*tables_, options_.node));
}

void DoorProcess::type(const std::string& line) {
    send_packet(
        fd_, message_packet(kTestDoorChannel, kMsgText, static_cast<int16_t>(options_.node), line));
}

void DoorProcess::key(char c) {
    // The two zero bytes stand where receive() reads a channel number, followed by one byte of
    // payload. The character list keeps the zeros, where a string literal would end at the first.
    send_packet(fd_, std::string{'\0', '\0', c});
}

void DoorProcess::end() {
    send_packet(fd_,
                message_packet(kTestDoorChannel, kMsgEnd, static_cast<int16_t>(options_.node), ""));
}

void DoorProcess::shut_down() {
    // Closes only the sending direction: the door sees the end of its input, while receive() can
    // still collect what it sends. hang_up() gives up both directions.
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void DoorProcess::hang_up() {
    if (fd_ >= 0) close(fd_);
    // With -1 here receive() returns false at once and the destructor does not close the number a
    // second time.
    fd_ = -1;
}

// Takes at most one packet. False covers a timeout, a closed connection and a packet too short to
// hold a channel number alike. Serial bytes and text messages are also added to seen_, which the
// wait functions search; other messages reach only `p`.
bool DoorProcess::receive(Packet& p, int timeout_ms) {
    if (fd_ < 0) return false;
    struct pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    unsigned char buf[2048];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    // Stamped before any decoding, so that the work below does not count towards a measured
    // latency.
    p.at = Clock::now();
    if (n < 2) return false;
    p.size = static_cast<size_t>(n);
    p.channel = get_i16(buf);
    p.type = 0;
    if (p.channel == kSerialChannel) {
        p.payload.assign(reinterpret_cast<char*>(buf + 2), static_cast<size_t>(n - 2));
        seen_ += p.payload;
    } else {
        p.type = n >= 4 ? get_i16(buf + kChannelSize + kMessageTypeOffset) : 0;
        p.payload = packet_text(buf, p.size);
        if (p.type == kMsgText) seen_ += p.payload;
    }
    return true;
}

std::string DoorProcess::wait_for(const std::string& text, int timeout_ms) {
    int which = 0;
    return wait_for_any({text}, which, timeout_ms);
}

// The match that comes first in the received text wins, whatever its place in `texts`: with "ab>
// x" received and {"x", "> "} wanted, `which` becomes 1. When two start at the same byte, the
// earlier list entry wins. Returns the text through the match and removes it; on a timeout returns
// "" with `which` at -1 and keeps the text.
std::string DoorProcess::wait_for_any(const std::vector<std::string>& texts, int& which,
                                      int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t longest = 1;
    for (const std::string& t : texts)
        longest = std::max(longest, t.size());
    size_t from = 0;  // what lies before cannot hold the start of a match
    for (;;) {
        size_t best = std::string::npos;
        for (size_t i = 0; i < texts.size(); i++) {
            size_t at = seen_.find(texts[i], from);
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = static_cast<int>(i);
            }
        }
        if (best != std::string::npos) {
            size_t end = best + texts[static_cast<size_t>(which)].size();
            std::string out = seen_.substr(0, end);
            seen_.erase(0, end);
            return out;
        }
        // The longest text sets how much must be searched again: with 20 bytes seen and a longest
        // text of 6, the next search starts at 15.
        from = seen_.size() >= longest ? seen_.size() - longest + 1 : 0;
        Packet p;
        // A packet received right at the deadline is still searched, because the loop gives up
        // only when receive() fails and no time is left.
        if (!receive(p, ms_left(deadline)) && ms_left(deadline) == 0) {
            which = -1;
            return "";
        }
    }
}

// Returns the exit code, or 128 plus the signal number, so 137 after SIGKILL (9); -1 means not
// started or still running at the timeout. The result is kept in status_ because a process can be
// reaped only once.
int DoorProcess::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (status_ >= 0) return status_;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (ms_left(deadline) == 0) return -1;
        Packet p;
        // Packets are taken in during the wait, since a door blocked on a full socket could never
        // exit. The sleep keeps the loop from spinning when receive() fails at once, as after
        // hang_up().
        if (!receive(p, 5)) usleep(1000);
    }
}

PilotRecord pilot_for(const HostOptions& options, const char* call_sign) {
    // The account must begin with a decimal number, or std::stoi throws.
    PilotRecord p = make_pilot(static_cast<int16_t>(std::stoi(options.account)), call_sign,
                               options.handle.c_str());
    set_field(p.host_name, kHostNameWidth, options.user_name.c_str());
    return p;
}

InProcessDoor::InProcessDoor(const TempGameDir& dir) : tables_(std::make_shared<HostTables>()) {
    int fds[2];
    // SOCK_SEQPACKET keeps packet borders, so one recv() in the drain thread is one packet and
    // packets_ counts correctly.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) abort();
    host_fd_ = fds[0];
    door_fd_ = fds[1];
    // The node's user goes into the tables before the link attaches to them by path.
    tables_->set_user(1, "Test User", "Tester", "42", 'N');
    if (host_link_attach(fds[1], tables_->path().c_str()) != 1) abort();
    snprintf(game.game_dir, sizeof game.game_dir, "%s", dir.path().c_str());
    door_link.node_number = 1;
    door_link.door_channel = kTestDoorChannel;
    door_link.host_channel = kTestHostChannel;
    door_link.user_table = tables_->user_table();
    door_link.node_table = tables_->node_table();
    door_link.node_count = static_cast<int16_t>(tables_->nodes());
    door_link.ansi = 0;
    door_link.auto_linefeed = 'N';
    door_link.direct_serial = game.duel_in_progress = game.damage_warned = game.new_pilot =
        game.enlisting = 0;
    // Stands in for a host that reads: without it the door's sends would fill the socket and block
    // the code being measured. It discards the contents and counts bytes and packets. The 20 ms
    // poll bounds how long the thread takes to notice stop_.
    drain_ = std::thread([this] {
        unsigned char buf[2048];
        while (!stop_.load()) {
            struct pollfd pfd = {host_fd_, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            ssize_t n = recv(host_fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) continue;
            drained_ += static_cast<uint64_t>(n);
            packets_++;
        }
    });
}

InProcessDoor::~InProcessDoor() {
    // The thread must be joined before host_fd_ is closed; otherwise it could poll a closed
    // descriptor, or one whose number has been reused.
    stop_ = true;
    drain_.join();
    host_link_close();
    close(host_fd_);
}

void InProcessDoor::type(const std::string& line) {
    send_packet(host_fd_, message_packet(kTestDoorChannel, kMsgText, 1, line));
}

// The first figure in schedstat is the time spent on a CPU, in nanoseconds. This path covers the
// main thread only; process_cpu_ns() adds up the threads. A process that is gone gives 0.
uint64_t cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

uint64_t run_count(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    // The third figure is the number of times the thread was given a CPU; the first two are read
    // only to get past them.
    uint64_t ns = 0, waited = 0, runs = 0;
    in >> ns >> waited >> runs;
    return runs;
}

// Sums the threads alive at the moment of the call. A thread that has ended takes its time out of
// the sum, so a later reading can be lower than an earlier one.
uint64_t process_cpu_ns(pid_t pid) {
    uint64_t ns = 0;
    std::error_code ec;
    for (const auto& t :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(t.path() / "schedstat");
        uint64_t v = 0;
        in >> v;
        ns += v;
    }
    return ns;
}

// Takes a list such as "0-3,8", which selects CPUs 0, 1, 2, 3 and 8. A reversed or out-of-range
// entry returns 0 before any affinity is changed. The setting applies to the caller and is
// inherited by processes it starts later.
int pin_to_cpus(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        int first = 0, last = 0;
        // A single number yields one conversion, not two, and becomes a range of length one.
        if (sscanf(part.c_str(), "%d-%d", &first, &last) != 2) last = first;
        if (first < 0 || last < first || last >= CPU_SETSIZE) return 0;
        for (int c = first; c <= last; c++)
            CPU_SET(c, &set);
    }
    return CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon makes the name match whole: without it "Cpus_allowed" would also match the line
    // "Cpus_allowed_list". For "VmRSS" a line "VmRSS: 1234 kB" gives 1234; a missing line or
    // process gives -1.
    std::string want = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(want, 0) != 0) continue;
        std::istringstream s(line.substr(want.size()));
        long kb = -1;
        s >> kb;
        return kb;
    }
    return -1;
}

}  // namespace bench

namespace bench {

ServeProcess::~ServeProcess() {
    // stop() sets pid_ to -1, so this kills only a host that was never stopped. The log goes too,
    // so log() must be read while the object lives.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!log_path_.empty()) unlink(log_path_.c_str());
}

// Looks for the option's text in the program's bytes instead of running it, so start() can leave
// out options that a given host build does not have.
bool knows_option(const std::string& program, const std::string& option) {
    std::ifstream in(program, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(option) != std::string::npos;
}

// Returns 1 once the host is ready, 0 if it could not be started or did not log its addresses
// within about 15 seconds of sleeping. The host listens on port 0 and so gets a free port, which
// only its log reveals.
int ServeProcess::start(const TempGameDir& dir, const std::vector<std::string>& extra) {
    char templ[] = "/tmp/skyraid-bench-logXXXXXX";
    int log_fd = mkstemp(templ);
    if (log_fd < 0) return 0;
    // mkstemp() is used for its unique name; the host opens the file itself through --log.
    close(log_fd);
    log_path_ = templ;
    std::vector<std::string> args = {
        program_path("skyhost"), "serve", dir.path(), "--listen", "127.0.0.1:0", "--door",
        program_path("skyraid"), "--log", log_path_};
    args.insert(args.end(), extra.begin(), extra.end());
    // A crowd of new callers would pass the sign-up budgets a sysop runs
    // with; a sysop who expects one raises them, and so do the drivers,
    // unless a driver names them (and where the host has them at all).
    bool named = std::find(extra.begin(), extra.end(), "--signups-per-hour") != extra.end();
    if (!named && knows_option(args[0], "signups-per-hour"))
        args.insert(args.end(), {"--signups-per-hour", "100000", "--signups-per-source", "100000"});
    std::vector<char*> argv;  // built before the fork: the child must not allocate
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return 0;
    if (pid_ == 0) {
        // Pinning happens in the child, so the host and the doors it starts are confined to these
        // CPUs while the benchmark itself is not.
        if (!cpus.empty() && !pin_to_cpus(cpus)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Ready once every front door asked for has logged its address.
    auto asked = [&extra](const char* option) {
        return std::find(extra.begin(), extra.end(), option) != extra.end();
    };
    bool want_web = asked("--web"), want_ssh = asked("--ssh"), want_rlogin = asked("--rlogin");
    for (int waited = 0; waited < 15000; waited += 10) {
        // The whole log is read afresh each time, so the addresses may appear in any order.
        std::string text = log();
        size_t at = text.find("listening on 127.0.0.1:");
        size_t web = text.find("web page on http://127.0.0.1:");
        size_t ssh = text.find("SSH on 127.0.0.1:");
        size_t rlogin = text.find("RLOGIN on 127.0.0.1:");
        if (at != std::string::npos) port_ = atoi(text.c_str() + at + 23);
        if (web != std::string::npos) web_port_ = atoi(text.c_str() + web + 29);
        if (ssh != std::string::npos) ssh_port_ = atoi(text.c_str() + ssh + 17);
        if (rlogin != std::string::npos) rlogin_port_ = atoi(text.c_str() + rlogin + 20);
        // Waits only for the front doors named in `extra`; waiting for one that was not asked for
        // would always run into the timeout.
        if (port_ > 0 && (!want_web || web_port_ > 0) && (!want_ssh || ssh_port_ > 0) &&
            (!want_rlogin || rlogin_port_ > 0))
            return 1;
        usleep(10000);
    }
    return 0;
}

std::string ServeProcess::log() const {
    std::ifstream in(log_path_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Asks the host to end and waits for it without a time limit. Returns its exit code or 128 plus
// the signal number; a second call returns -1, because pid_ is cleared to keep the reaped number
// from being signalled again.
int ServeProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The kernel cuts process names in stat to 15 characters, so a longer `name` matches nothing.
std::vector<pid_t> children_named(pid_t host, const std::string& name) {
    const std::string wanted = "(" + name + ")";
    std::vector<pid_t> children;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string pid_text = e.path().filename();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // A stat line reads like "123 (skyraid) S 45". The name may itself hold blanks or
        // parentheses, so the fields are counted from the last ")"; + 2 skips it and the blank. A
        // process that vanished meanwhile leaves an empty line and is passed over.
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos || stat.find(wanted) == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // Zombies have ended but are not yet reaped; they would inflate a count of running
        // children.
        if (parent == host && state != 'Z')
            children.push_back(static_cast<pid_t>(std::stoi(pid_text)));
    }
    return children;
}

std::vector<pid_t> doors_of(pid_t host) {
    return children_named(host, "skyraid");
}

// Writes i as three base-26 letters: 0 gives PilotAAA and 703 (676 + 26 + 1) gives PilotBBB. The
// signs repeat from i = 17576 on.
std::string crowd_call_sign(int i) {
    std::string s = "Pilot";
    s += static_cast<char>('A' + i / 676 % 26);
    s += static_cast<char>('A' + i / 26 % 26);
    s += static_cast<char>('A' + i % 26);
    return s;
}

std::string this_build() {
    std::string program = program_path("skyhost");
    // Strips the fixed tail, so "/b/skyhost/skyhost" gives "/b"; the program path must end that
    // way.
    return program.substr(0, program.size() - std::string("/skyhost/skyhost").size());
}

std::string caller_address(int i) {
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

TelnetClient::TelnetClient(int port, const std::string& source, int receive_buffer, bool raw)
    : raw_(raw) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    // Port 0 is left in `addr`, so only the source address is fixed and the kernel picks the port.
    // The same structure is then refilled with the destination. After a failure fd_ is -1 and the
    // other methods do nothing.
    if (!source.empty() && (inet_pton(AF_INET, source.c_str(), &addr.sin_addr) != 1 ||
                            bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)) {
        close(fd_);
        fd_ = -1;
        return;
    }
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TelnetClient::~TelnetClient() {
    if (fd_ >= 0) close(fd_);
}

void TelnetClient::send(const std::string& bytes) {
    if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void TelnetClient::hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// True means the connection is still up, even if nothing arrived in time; false means it has
// ended, which is what wait_in() and closed_within() rely on. Once eof_ is set it stays set, while
// text already received remains.
bool TelnetClient::pump(int timeout_ms) {
    if (fd_ < 0 || eof_) return false;
    struct pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return true;
    unsigned char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    arrival_ = Clock::now();
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    take(buf, static_cast<size_t>(n));
    return true;
}

// IAC commands are answered as a terminal answers them: WILL TTYPE and the
// type "xterm" on request, WILL NAWS with 80 x 24, DO ECHO and DO SGA.
std::string telnet_take(std::string& pending, const unsigned char* p, size_t n, std::string& text) {
    // A command may be split between two reads, so an unfinished one stays in `pending`: if a read
    // ends after the first two bytes of a three-byte command, nothing is answered until the third
    // arrives.
    pending.append(reinterpret_cast<const char*>(p), n);
    std::string reply;
    size_t i = 0;
    while (i < pending.size()) {
        unsigned char c = static_cast<unsigned char>(pending[i]);
        if (c != 255) {
            // Plain text is copied in one piece up to the next 255 byte, not byte by byte.
            size_t next = pending.find('\xFF', i);
            if (next == std::string::npos) next = pending.size();
            text.append(pending, i, next - i);
            i = next;
            continue;
        }
        if (i + 1 >= pending.size()) break;
        unsigned char cmd = static_cast<unsigned char>(pending[i + 1]);
        // A doubled 255 is telnet's way of sending one data byte of that value.
        if (cmd == 255) {
            text += '\xFF';
            i += 2;
        } else if (cmd >= 251 && cmd <= 254) {
            if (i + 2 >= pending.size()) break;
            unsigned char opt = static_cast<unsigned char>(pending[i + 2]);
            if (cmd == 253 && opt == 24) reply += "\xFF\xFB\x18";
            // The size goes out along with the agreement: 0x0050 is 80 columns and 0x0018 is 24
            // rows. The length of 12 is given because the zero bytes would otherwise cut the
            // string short.
            if (cmd == 253 && opt == 31)
                reply += std::string("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 12);
            if (cmd == 251 && (opt == 1 || opt == 3)) reply += std::string("\xFF\xFD") + char(opt);
            i += 3;
        } else if (cmd == 250) {
            // A subnegotiation has no fixed length, so it is handled only once its closing pair
            // has arrived.
            size_t se = pending.find("\xFF\xF0", i + 2);
            if (se == std::string::npos) break;
            if (pending.compare(i + 2, 2, "\x18\x01") == 0)
                reply += std::string("\xFF\xFA\x18\x00", 4) + "xterm" + "\xFF\xF0";
            i = se + 2;
        } else {
            i += 2;
        }
    }
    // Drops exactly what was handled; an unfinished command moves to the front for the next call.
    pending.erase(0, i);
    return reply;
}

// An RLOGIN caller's bytes are all text: its server speaks no telnet.
void TelnetClient::take(const unsigned char* p, size_t n) {
    if (raw_) {
        text_.append(reinterpret_cast<const char*>(p), n);
        return;
    }
    std::string reply = telnet_take(pending_, p, n, text_);
    if (!reply.empty()) send(reply);
}

std::string TelnetClient::wait_for(const std::string& wanted, int timeout_ms) {
    return wait_in(text_, wanted, timeout_ms, [this](int ms) { return pump(ms); });
}

bool TelnetClient::closed_by_server(int timeout_ms) {
    return closed_within(timeout_ms, [this](int ms) { return pump(ms); });
}

std::string colour_prompt() {
    char out[256];
    // Built by translate_colour() from the marked-up prompt, so the awaited bytes include the
    // colour sequences and follow any change in that function.
    translate_colour("^3AF - SRC^2)^4: ^2", out, sizeof out, 1);
    return out;
}

// Must be the first thing sent on the connection. Each zero byte is added as a char, since one
// inside a string literal would end it and be lost.
void rlogin_header(TelnetClient& c, const std::string& client_user, const std::string& user) {
    c.send(std::string(1, '\0') + client_user + '\0' + user + '\0' + "ansi-bbs/38400" + '\0');
}

std::vector<SignUpStep> enlist_steps(const std::string& call_sign) {
    std::vector<SignUpStep> steps = {{"Please enter your call sign > ", call_sign, true}};
    for (int i = 0; i < 4; i++)
        steps.push_back({"> ", "Quip " + std::to_string(i), true});
    // The last step has neither an answer nor a line end, so it only waits: the enlistment counts
    // as done when the command prompt shows.
    steps.push_back({colour_prompt(), "", false});
    return steps;
}

std::vector<SignUpStep> sign_up_steps(const std::string& name, const std::string& call_sign) {
    // The Y/N question is answered with a bare key, line being false; the other answers are sent
    // as lines.
    std::vector<SignUpStep> steps = {{"Enter your name: ", name, true},
                                     {"Create it? (Y/N) ", "y", false},
                                     {"Choose a password: ", name + "-secret", true},
                                     {"Repeat the password: ", name + "-secret", true}};
    for (SignUpStep& step : enlist_steps(call_sign))
        steps.push_back(std::move(step));
    return steps;
}

const std::vector<std::string>& visit_script() {
    static const std::vector<std::string> script = {"STATUS", "DEPOSIT",   "HELP",    "WITHDRAWAL",
                                                    "LIST",   "STATUS",    "WINNERS", "DEPOSIT",
                                                    "XYZZY",  "WITHDRAWAL"};
    return script;
}

namespace {
// Each step's text awaited, then its answer.
template <class Client>
int run_steps(Client& c, const std::vector<SignUpStep>& steps, int timeout_ms) {
    // The timeout applies to each step, not to the whole: the ten steps of a full sign-up with
    // 5000 ms may take up to 50 s. A found text is never empty, so an empty result means a timeout
    // or a lost connection.
    for (const SignUpStep& step : steps) {
        if (c.wait_for(step.wanted, timeout_ms).empty()) return 0;
        if (step.line)
            c.line(step.answer);
        else if (!step.answer.empty())
            c.send(step.answer);
    }
    return 1;
}

// The dialogue's sign-up, then the enlistment.
template <class Client>
int sign_up_and_enlist_as(Client& c, const std::string& name, const std::string& call_sign,
                          int timeout_ms) {
    return run_steps(c, sign_up_steps(name, call_sign), timeout_ms);
}
}  // namespace

// Starts at the call sign question, for connections where no name and password dialogue comes
// first.
int enlist(TelnetClient& c, const std::string& call_sign, int timeout_ms) {
    return run_steps(c, enlist_steps(call_sign), timeout_ms);
}

int sign_up_and_enlist(TelnetClient& c, const std::string& name, const std::string& call_sign,
                       int timeout_ms) {
    return sign_up_and_enlist_as(c, name, call_sign, timeout_ms);
}

int sign_up_and_enlist(WebSocketClient& c, const std::string& name, const std::string& call_sign,
                       int timeout_ms) {
    return sign_up_and_enlist_as(c, name, call_sign, timeout_ms);
}

int sign_up_and_enlist(SshClient& c, const std::string& name, const std::string& call_sign,
                       int timeout_ms) {
    return sign_up_and_enlist_as(c, name, call_sign, timeout_ms);
}

// Opens the TCP connection itself, so that a source address can be bound and Nagle turned off, and
// then hands the connected socket to libssh. No SSH traffic flows until connect().
SshClient::SshClient(int port, const std::string& user, const std::string& source) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    if (!source.empty() && (inet_pton(AF_INET, source.c_str(), &addr.sin_addr) != 1 ||
                            bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)) {
        close(fd_);
        fd_ = -1;
        return;
    }
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    session_ = ssh_new();
    long timeout = 60;
    bool no = false;
    ssh_options_set(session_, SSH_OPTIONS_FD, &fd_);
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
    // Keeps libssh from reading the user's and system's ssh configuration, which would make
    // results depend on the machine.
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
}

SshClient::~SshClient() {
    if (channel_) ssh_channel_free(channel_);
    if (session_) ssh_free(session_);
    if (fd_ >= 0) close(fd_);
}

int SshClient::connect() {
    // The descriptor is checked first because session_ is created only after the TCP connection
    // succeeded.
    return fd_ >= 0 && ssh_connect(session_) == SSH_OK;
}

int SshClient::authenticate(const std::string& password) {
    // Without a password the "none" method is tried. Only full success counts; a partial result is
    // a failure here.
    int rc = password.empty() ? ssh_userauth_none(session_, nullptr)
                              : ssh_userauth_password(session_, nullptr, password.c_str());
    return rc == SSH_AUTH_SUCCESS;
}

int SshClient::open_shell() {
    channel_ = ssh_channel_new(session_);
    // The order is fixed by the protocol: the channel must be open before a terminal can be
    // requested, and the terminal comes before the shell that uses it. The first failure stops the
    // chain.
    return channel_ && ssh_channel_open_session(channel_) == SSH_OK &&
           ssh_channel_request_pty_size(channel_, "xterm", 80, 24) == SSH_OK &&
           ssh_channel_request_shell(channel_) == SSH_OK;
}

int SshClient::log_in(const std::string& password) {
    // Each stage needs the one before it, and the && leaves out the rest after a failure.
    return connect() && authenticate(password) && open_shell();
}

void SshClient::send(const std::string& bytes) {
    if (channel_ && !eof_)
        ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Keeps the same contract as TelnetClient::pump(): false only when the channel has ended or
// failed, true on a mere timeout.
bool SshClient::pump(int timeout_ms) {
    if (channel_ == nullptr || eof_) return false;
    int n = ssh_channel_poll_timeout(channel_, timeout_ms, 0);
    if (n == SSH_EOF || n == SSH_ERROR) {
        eof_ = true;
        return false;
    }
    if (n <= 0) return true;
    char buf[16384];
    // Takes at most 16384 bytes; anything beyond that stays with libssh for the next pump.
    int got = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 0);
    arrival_ = Clock::now();
    if (got < 0) {
        eof_ = true;
        return false;
    }
    text_.append(buf, static_cast<size_t>(got));
    return true;
}

std::string SshClient::wait_for(const std::string& wanted, int timeout_ms) {
    return wait_in(text_, wanted, timeout_ms, [this](int ms) { return pump(ms); });
}

bool SshClient::closed_by_server(int timeout_ms) {
    return closed_within(timeout_ms, [this](int ms) { return pump(ms); });
}

}  // namespace bench
