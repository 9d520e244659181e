// A hang-up, and how long the door takes to save the pilot and end: the
// caller goes away at the command prompt, and in the middle of a long
// output (LIST with 10,000 accounts on file, hung up as soon as its first
// rows arrive). Measured twice: on the bare link (the host end closed, as
// when a node host dies) and through skyhost serve (the caller's TCP
// connection closed). The clock runs from the hang-up (for LIST: from the
// Enter that started it) to the moment the account file has been replaced
// and the door process is gone; on the link the exit status must be 0
// (never SIGPIPE).
//
// Baselines: a bare process that sleeps in poll(2) on a socket and exits
// when its peer closes, timed the same way; for the long output, the time
// the same LIST takes, the same way, when nobody hangs up (five of each,
// alternating). A door that waited on the gone caller would take longer.
//
// Again through `skyhost door32 --connect`, the way a BBS that cannot lend
// a socket hands a caller over: the door connects back to the BBS's port,
// and the BBS hangs up by closing its end; timed from the close to the
// moment the account has been replaced and skyhost has ended (what the BBS
// waits for), with the pause unit and idle limit a sysop runs.
//
// Again with the pause unit a sysop runs (1,000 ms) and the two ways a host
// hangs up (its end closed; the end order, then its end shut down for
// writing), at the prompt and in the middle of LIST, timed from the
// hang-up, each round beside a bare one: the door must skip the farewell
// pause and stop the roster for a caller who is gone. Then the same with
// the default pause unit through every host a caller meets: skyhost serve
// (the caller's TCP connection closed), and skyhost door32 as BBS software
// starts it, with its telnet socket named in DOOR32.SYS (the caller's
// connection closed) and with the caller on standard input and output (the
// BBS's end of the socket pair closed); the host must then exit 0.
//
//     bench_hangup [ROUNDS]     (default 10 at the prompt, 5 in a LIST)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "bench/bench_support.h"

namespace {
using bench::Clock;
const char* kPrompt = "\r\r(AF - SRC): ";

double ms(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool gone(pid_t pid, bool my_child, int& status) {
    if (my_child) return waitpid(pid, &status, WNOHANG) == pid;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Waits for the door to replace its account file and end. Returns the
// milliseconds from `t0` to the later of the two, -1 when they do not
// both happen within ten seconds.
std::vector<double> save_to_end;  // from the save to the door's end, every round

double until_saved_and_gone(pid_t pid, bool my_child, const std::string& account, ino_t before,
                            Clock::time_point t0, int& status) {
    Clock::time_point saved{}, ended{};
    status = 0;
    while (ms(t0, Clock::now()) < 10000) {
        auto now = Clock::now();
        if (saved == Clock::time_point{} && inode(account) != before) saved = now;
        if (ended == Clock::time_point{} && gone(pid, my_child, status)) ended = now;
        if (saved != Clock::time_point{} && ended != Clock::time_point{}) {
            save_to_end.push_back(ms(saved, ended));
            return ms(t0, std::max(saved, ended));
        }
        usleep(my_child ? 50 : 500);
    }
    return -1;
}

double bare_hang_up() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (;;) {
            struct pollfd pfd = {fds[1], POLLIN, 0};
            poll(&pfd, 1, 250);
            char b;
            if (pfd.revents != 0 && recv(fds[1], &b, 1, MSG_DONTWAIT) == 0) _exit(0);
        }
    }
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto t0 = Clock::now();
    close(fds[0]);
    int status = 0;
    while (!gone(pid, true, status))
        usleep(50);
    return ms(t0, Clock::now());
}

std::string summary(const std::vector<double>& v) {
    char text[96];
    snprintf(text, sizeof text, "median %.2f ms, max %.2f ms (%zu)", bench::percentile(v, 50),
             bench::percentile(v, 100), v.size());
    return text;
}

// --- on the bare link ------------------------------------------------------------------

// How the host tells the door that the caller is gone: it closes its end of
// the link, or sends the end order and shuts its end down for writing.
enum class Gone { close, end_then_shutdown };

// One visit that hangs up at the prompt, or once LIST has begun to arrive.
// The clock runs from the Enter of LIST when `from_enter`, else from the
// hang-up.
double link_round(const TempGameDir& dir, bool in_list, int& status, uint32_t pause_ms = 0,
                  Gone how = Gone::close, bool from_enter = true) {
    HostOptions options;
    std::string account = dir.path() + "USERS/00000042.ACC";
    bench::DoorProcess door(dir, std::make_shared<HostTables>(4, pause_ms), options);
    door.start();
    if (door.wait_for(kPrompt).empty()) return -1;
    ino_t before = inode(account);
    auto t0 = Clock::now();
    if (in_list) {
        door.type("LIST");
        if (door.wait_for("Pilot").empty()) return -1;
        if (!from_enter) t0 = Clock::now();
    }
    if (how == Gone::close) {
        door.hang_up();
    } else {
        door.end();
        door.shut_down();
    }
    return until_saved_and_gone(door.pid(), true, account, before, t0, status);
}

double link_list_time(const TempGameDir& dir) {
    HostOptions options;
    bench::DoorProcess door(dir, std::make_shared<HostTables>(), options);
    door.start();
    if (door.wait_for(kPrompt).empty()) return -1;
    auto t0 = Clock::now();
    door.type("LIST");
    if (door.wait_for(kPrompt, 60000).empty()) return -1;
    double took = ms(t0, Clock::now());
    door.type("QUIT");
    door.wait_exit();
    return took;
}

// --- through skyhost serve ---------------------------------------------------------------

double serve_round(bench::ServeProcess& server, const TempGameDir& dir, bool first, bool in_list,
                   int& status, bool from_enter = true) {
    bench::TelnetClient c(server.port());
    const std::string prompt = bench::colour_prompt();
    if (first) {
        if (!bench::sign_up_and_enlist(c, "Maria", "Maverick")) return -1;
    } else {
        if (c.wait_for("Enter your name: ").empty()) return -1;
        c.line("Maria");
        if (c.wait_for("Password: ").empty()) return -1;
        c.line("Maria-secret");
        if (c.wait_for(prompt).empty()) return -1;
    }
    std::vector<pid_t> doors = bench::doors_of(server.pid());
    if (doors.size() != 1) return -1;
    std::string account = dir.path() + "USERS/00000001.ACC";
    ino_t before = inode(account);
    auto t0 = Clock::now();
    if (in_list) {
        c.line("LIST");
        if (c.wait_for("Pilot").empty()) return -1;
        if (!from_enter) t0 = Clock::now();
    }
    c.hang_up();
    return until_saved_and_gone(doors[0], false, account, before, t0, status);
}

double serve_list_time(bench::ServeProcess& server) {
    bench::TelnetClient c(server.port());
    const std::string prompt = bench::colour_prompt();
    if (c.wait_for("Enter your name: ").empty()) return -1;
    c.line("Maria");
    if (c.wait_for("Password: ").empty()) return -1;
    c.line("Maria-secret");
    if (c.wait_for(prompt).empty()) return -1;
    auto t0 = Clock::now();
    c.line("LIST");
    if (c.wait_for(prompt, 60000).empty()) return -1;
    double took = ms(t0, Clock::now());
    c.line("QUIT");
    c.wait_for("Play again? (Y/N) ");
    c.send("n");
    c.closed_by_server(15000);
    return took;
}

void report_rounds(const std::string& what, const std::vector<double>& v,
                   const std::string& baseline, int bad_status, double limit) {
    bool met = bad_status == 0 && !v.empty() && bench::percentile(v, 100) < limit;
    char verdict[96];
    snprintf(verdict, sizeof verdict, "target < %.0f ms, exit 0: %s", limit,
             met ? "met" : "MISSED");
    bench::report(what, summary(v), baseline, verdict);
}

// The LIST rounds against the whole LIST, alternating, compared by their
// medians (a LIST over 10,000 files varies by a third from run to run). A
// door that waited on the gone caller would not end at all (the host kills
// it after 10 s); one that ran to the end of the output and then left ends
// about when the whole LIST would. The time from the save to the end is
// reported beside it: the part that comes after the output.
void report_list(const char* what, const std::vector<double>& hung,
                 const std::vector<double>& whole, int bad_status) {
    double worst_after = bench::percentile(save_to_end, 100);
    bool met = bad_status == 0 && !hung.empty() &&
               bench::percentile(hung, 50) < 1.5 * bench::percentile(whole, 50) && worst_after < 20;
    char figure[128], verdict[128];
    snprintf(figure, sizeof figure, "%s; save to end max %.2f ms", summary(hung).c_str(),
             worst_after);
    snprintf(verdict, sizeof verdict,
             "target: ends no later than the output (< 1.5 x), then < 20 ms: %s",
             met ? "met" : "MISSED");
    bench::report(what, figure, "whole LIST " + summary(whole), verdict);
}
// --- through skyhost door32, connecting back to the BBS's port ------------------------

// Reads from `fd` until `wanted` has arrived; false after ten seconds or
// when the door closed the connection.
bool read_until(int fd, const std::string& wanted) {
    std::string seen;
    auto t0 = Clock::now();
    while (seen.find(wanted) == std::string::npos) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (ms(t0, Clock::now()) > 10000 || poll(&pfd, 1, 100) < 0) return false;
        char buf[4096];
        ssize_t n = pfd.revents != 0 ? read(fd, buf, sizeof buf) : 1;
        if (n <= 0) return false;
        if (pfd.revents != 0) seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// One visit of the caller of DOOR32.SYS in `node_dir` (account 42, which
// the game directory holds): skyhost door32 connects back to `listener`,
// the game reaches its prompt, the BBS closes the connection.
double connect_back_round(const TempGameDir& dir, const TempGameDir& node_dir, int listener,
                          const sockaddr_in& addr, int& status) {
    std::string account = dir.path() + "USERS/00000042.ACC";
    std::vector<std::string> args = {program_path("skyhost"),
                                     "door32",
                                     node_dir.file("DOOR32.SYS"),
                                     dir.path(),
                                     "--door",
                                     program_path("skyraid"),
                                     "--connect",
                                     "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
                                     "--log",
                                     node_dir.file("skyhost.log")};
    std::vector<char*> argv;  // built before the fork: the child must not allocate
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    struct pollfd pfd = {listener, POLLIN, 0};
    int bbs = poll(&pfd, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    double took = -1;
    if (bbs >= 0 && read_until(bbs, bench::colour_prompt())) {
        ino_t before = inode(account);
        auto t0 = Clock::now();
        close(bbs);
        bbs = -1;
        took = until_saved_and_gone(pid, true, account, before, t0, status);
    }
    if (bbs >= 0) close(bbs);
    if (took < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return took;
}

void connect_back_rounds(const TempGameDir& dir, int rounds) {
    TempGameDir node_dir;
    node_dir.write(
        "DOOR32.SYS",
        "2\r\n-1\r\n38400\r\nBench BBS\r\n42\r\nTest User\r\nTester\r\n10\r\n60\r\n1\r\n1\r\n");
    struct sockaddr_in addr;
    int listener = bench::loopback_listener(addr);
    std::vector<double> bare, hung;
    int bad = 0, status = 0;
    for (int i = 0; i < rounds; i++) {
        bare.push_back(bare_hang_up());
        hung.push_back(connect_back_round(dir, node_dir, listener, addr, status));
        bad += status != 0 || hung.back() < 0;
    }
    close(listener);
    report_rounds("hang-up at the prompt, door32 --connect (pause 1 s)", hung,
                  "bare " + summary(bare), bad, 20);
}

// The default pause unit of a sysop's installation: the farewell would
// wait a second for a caller who is gone.
constexpr uint32_t kDefaultPauseMs = 1000;

// Hang-up -> saved and gone with the default pause unit, at the prompt and
// in the middle of LIST's output (10,000 accounts, hung up once its first
// rows arrive), both ways a host can hang up; the bare process beside each
// round.
void default_pause_rounds(const TempGameDir& dir, int rounds) {
    std::vector<double> bare, prompt_shut, prompt_close, list_shut, list_close;
    int bad = 0, status = 0;
    auto one = [&](std::vector<double>& into, bool in_list, Gone how) {
        into.push_back(link_round(dir, in_list, status, kDefaultPauseMs, how, false));
        bad += status != 0 || into.back() < 0;
    };
    for (int i = 0; i < rounds; i++) {
        bare.push_back(bare_hang_up());
        one(prompt_shut, false, Gone::end_then_shutdown);
        one(prompt_close, false, Gone::close);
        one(list_shut, true, Gone::end_then_shutdown);
        one(list_close, true, Gone::close);
    }
    std::string bare_text = "bare " + summary(bare);
    report_rounds("pause 1 s, prompt, end + shutdown", prompt_shut, bare_text, bad, 20);
    report_rounds("pause 1 s, prompt, link closed", prompt_close, bare_text, bad, 20);
    report_rounds("pause 1 s, in LIST, end + shutdown", list_shut, bare_text, bad, 20);
    report_rounds("pause 1 s, in LIST, link closed", list_close, bare_text, bad, 20);
}

// --- under BBS software: skyhost door32 -----------------------------------------------

// How the BBS hands the caller over: its telnet socket named in DOOR32.SYS,
// or the door's standard input and output (a socket pair here).
enum class Handover { socket, stdio };

constexpr int kBbsSocketFd = 7;

std::string drop_file(Handover how) {
    std::vector<std::string> lines = {how == Handover::socket ? "2" : "0",
                                      how == Handover::socket ? std::to_string(kBbsSocketFd) : "-1",
                                      "38400",
                                      "Bench BBS",
                                      "17",
                                      "Jane Doe",
                                      "Ace",
                                      "50",
                                      "45",
                                      "1",
                                      "1"};
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}

// Starts skyhost door32 on `dir` with the sysop's settings (no --pause-ms:
// the default unit) as a BBS would, the caller on `caller_fd` (the socket,
// or standard input and output). The host's pid, -1 when it cannot start.
pid_t start_door32(const TempGameDir& dir, Handover how, int caller_fd, const std::string& log) {
    std::string drop = dir.path() + "DOOR32.SYS";
    std::ofstream(drop) << drop_file(how);
    std::vector<std::string> args = {program_path("skyhost"), "door32", drop, dir.path(), "--door",
                                     program_path("skyraid"), "--log",  log};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null_fd = open("/dev/null", O_RDWR);
    int io = how == Handover::stdio ? caller_fd : null_fd;
    if (dup2(io, 0) < 0 || dup2(io, 1) < 0) _exit(126);
    if (how == Handover::socket && dup2(caller_fd, kBbsSocketFd) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

// A caller connected as `how` asks: the client's end, and in `host_end`
// the end the host gets.
bench::TelnetClient* connect_caller(Handover how, int& host_end) {
    if (how == Handover::stdio) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
        host_end = fds[1];
        return new bench::TelnetClient(bench::TelnetClient::Connected{fds[0]});
    }
    sockaddr_in addr;
    int listener = bench::loopback_listener(addr);
    auto* c = new bench::TelnetClient(ntohs(addr.sin_port));
    host_end = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return c;
}

// The only account file in USERS/ (the pilot of the first visit).
std::string only_account(const TempGameDir& dir) {
    std::vector<std::string> names = bench::account_names(dir);
    return names.size() == 1 ? dir.path() + "USERS/" + names[0] : "";
}

// One visit under door32: the first enlists the pilot; then at the prompt,
// or once LIST's rows arrive, the caller hangs up. The clock runs from the
// hang-up to the account saved and the door gone; the host must then exit
// 0. -1 when a step fails.
double door32_round(const TempGameDir& dir, Handover how, bool first, bool in_list,
                    std::string& account, int& status) {
    int host_end = -1;
    std::unique_ptr<bench::TelnetClient> c(connect_caller(how, host_end));
    char log[] = "/tmp/skyraid-bench-logXXXXXX";
    close(mkstemp(log));
    pid_t host = start_door32(dir, how, host_end, log);
    close(host_end);
    unlink(log);
    const std::string prompt = bench::colour_prompt();
    double took = -1;
    bool at_prompt = false;
    if (first && !c->wait_for("Please enter your call sign > ").empty()) {
        c->line("Maverick");
        for (int i = 0; i < 4; i++)
            if (!c->wait_for("> ").empty()) c->line("Quip");
        at_prompt = !c->wait_for(prompt).empty();
        account = only_account(dir);
    } else if (!first) {
        at_prompt = !c->wait_for(prompt).empty();
    }
    std::vector<pid_t> doors = bench::doors_of(host);
    if (at_prompt && !account.empty() && doors.size() == 1) {
        ino_t before = inode(account);
        if (!in_list || (c->line("LIST"), !c->wait_for("Pilot").empty())) {
            auto t0 = Clock::now();
            c->hang_up();
            took = until_saved_and_gone(doors[0], false, account, before, t0, status);
        }
    }
    c.reset();
    int host_status = 0;
    waitpid(host, &host_status, 0);
    status = WIFEXITED(host_status) ? WEXITSTATUS(host_status) : 128 + WTERMSIG(host_status);
    return took;
}

// Hang-up -> saved and gone under serve and under door32 both ways, with
// the pause unit a sysop runs, at the prompt and in the middle of LIST's
// output over 10,000 accounts, timed from the hang-up.
void default_pause_hosts(int rounds) {
    std::string bare_text;
    {
        std::vector<double> bare;
        for (int i = 0; i < rounds; i++)
            bare.push_back(bare_hang_up());
        bare_text = "bare " + summary(bare);
    }
    TempGameDir served;
    bench::allow_every_visit(served);
    bench::ServeProcess server;
    if (!server.start(served, {"--per-minute", "100000"})) return;
    std::vector<double> prompt, list;
    int bad = 0, status = 0;
    for (int i = 0; i < rounds; i++) {
        prompt.push_back(serve_round(server, served, i == 0, false, status));
        bad += prompt.back() < 0;
    }
    report_rounds("pause 1 s, prompt, serve", prompt, bare_text, bad, 20);
    bench::populate(served, 10000, 0, 20001);
    bad = 0;
    for (int i = 0; i < rounds; i++) {
        list.push_back(serve_round(server, served, false, true, status, false));
        bad += list.back() < 0;
    }
    report_rounds("pause 1 s, in LIST, serve", list, bare_text, bad, 20);
    server.stop();

    for (Handover how : {Handover::socket, Handover::stdio}) {
        const char* name = how == Handover::socket ? "door32 socket" : "door32 stdio";
        TempGameDir dir;
        bench::allow_every_visit(dir);
        std::string account;
        std::vector<double> at_prompt, in_list;
        bad = 0;
        for (int i = 0; i < rounds; i++) {
            at_prompt.push_back(door32_round(dir, how, i == 0, false, account, status));
            bad += at_prompt.back() < 0 || status != 0;
        }
        report_rounds(std::string("pause 1 s, prompt, ") + name, at_prompt, bare_text, bad, 20);
        bench::populate(dir, 10000, 0, 20001);
        bad = 0;
        for (int i = 0; i < rounds; i++) {
            in_list.push_back(door32_round(dir, how, false, true, account, status));
            bad += in_list.back() < 0 || status != 0;
        }
        report_rounds(std::string("pause 1 s, in LIST, ") + name, in_list, bare_text, bad, 20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 10;
    printf("bench_hangup: %s, %d rounds\n", bench::machine().c_str(), rounds);
    TempGameDir dir;
    PilotRecord pilot = bench::pilot_for(HostOptions{}, "Maverick");
    pilot.entrances_left = 30000;  // every round is a visit
    write_account(dir, pilot);
    std::vector<double> bare;
    for (int i = 0; i < rounds; i++)
        bare.push_back(bare_hang_up());
    std::string bare_text = "bare " + summary(bare);

    std::vector<double> prompt, in_list;
    int bad = 0, status = 0;
    for (int i = 0; i < rounds; i++) {
        prompt.push_back(link_round(dir, false, status));
        bad += status != 0 || prompt.back() < 0;
    }
    report_rounds("hang-up at the prompt, link", prompt, bare_text, bad, 20);
    connect_back_rounds(dir, rounds);

    bench::populate(dir, 10000, 0, 20001);
    default_pause_rounds(dir, rounds);
    std::vector<double> whole;
    save_to_end.clear();
    bad = 0;
    for (int i = 0; i < 5; i++) {
        whole.push_back(link_list_time(dir));
        in_list.push_back(link_round(dir, true, status));
        bad += status != 0 || in_list.back() < 0 || whole.back() < 0;
    }
    report_list("LIST hung up: Enter to end, link", in_list, whole, bad);

    TempGameDir served;
    bench::allow_every_visit(served);
    bench::ServeProcess server;
    if (!server.start(served, {"--per-minute", "100000"})) return 1;
    std::vector<double> serve_prompt, serve_list;
    bad = 0;
    for (int i = 0; i < rounds; i++) {
        serve_prompt.push_back(serve_round(server, served, i == 0, false, status));
        bad += serve_prompt.back() < 0;
    }
    report_rounds("hang-up at the prompt, serve", serve_prompt, bare_text, bad, 20);
    bench::populate(served, 10000, 0, 20001);
    std::vector<double> serve_whole;
    save_to_end.clear();
    bad = 0;
    for (int i = 0; i < 5; i++) {
        serve_whole.push_back(serve_list_time(server));
        serve_list.push_back(serve_round(server, served, false, true, status));
        bad += serve_list.back() < 0 || serve_whole.back() < 0;
    }
    report_list("LIST hung up: Enter to end, serve", serve_list, serve_whole, bad);
    if (server.log().find("signal") != std::string::npos)
        printf("skyhost's log names a signal:\n%s", server.log().c_str());
    server.stop();
    default_pause_hosts(rounds);
    return 0;
}
