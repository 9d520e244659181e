// What the durable writes cost: every save of an account (and of the pot,
// a notice, the hall of fame) flushes its data to the disk before the
// rename that makes it visible, and the directory after it.
//
// The flushes are the game's calls to fdatasync(2) and fsync(2); this
// program wraps both, so that the same code runs with them (A) and with
// them turned into no-ops (B), in interleaved rounds:
//   - per save: save_pilot() of a 416-byte record in this process;
//   - per visit: a whole visit of the door's own code in a child process
//     (arrival with the daily turn-over, a lottery ticket, DEPOSIT, QUIT),
//     driven over the link as a host drives it. The number of flushes a
//     visit makes is counted in the A rounds.
//
//     bench_durable [ROUNDS]     (default 20 rounds of 200 saves, 20 visits)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "data/account_file.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "session/session.h"

namespace {
// In shared memory, so that a visit's child counts into it.
struct Switch {
    std::atomic<int> flush;  // 1: real flushes, 0: no-ops
    std::atomic<long> count;
};
Switch* flushes = nullptr;

int flush_call(long number, int fd) {
    if (flushes == nullptr || flushes->flush.load()) {
        if (flushes != nullptr) flushes->count++;
        return static_cast<int>(syscall(number, fd));
    }
    return 0;
}
}  // namespace

extern "C" int fsync(int fd) {
    return flush_call(SYS_fsync, fd);
}
extern "C" int fdatasync(int fd) {
    return flush_call(SYS_fdatasync, fd);
}

namespace {
using bench::Clock;
const char* kPrompt = "\r\r(AF - SRC): ";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Milliseconds per save over `count` saves of the caller's record.
double save_round(int count) {
    auto t0 = Clock::now();
    for (int i = 0; i < count; i++) {
        game.current_pilot.cash = static_cast<uint32_t>(i);
        if (!save_pilot()) abort();
    }
    return ms_since(t0) / count;
}

// Waits for `text` on the host's end of the link; 0 after ten seconds.
int wait_for(int fd, const std::string& text, std::string& seen) {
    auto t0 = Clock::now();
    while (seen.find(text) == std::string::npos) {
        if (ms_since(t0) > 10000) return 0;
        unsigned char buf[2048];
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return 0;
        if (n > 6 && get_i16(buf) != kSerialChannel &&
            get_i16(buf + kChannelSize + kMessageTypeOffset) == kMsgText)
            seen += packet_text(buf, static_cast<size_t>(n));
    }
    seen.clear();
    return 1;
}

void type(int fd, const std::string& line) {
    std::string packet = message_packet(kTestDoorChannel, kMsgText, 1, line);
    send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

// One visit of the door's code in a child; milliseconds from the session
// start to the child's end, -1 when the visit went wrong.
double visit_round(const TempGameDir& dir, HostTables& tables) {
    PilotRecord pilot = bench::pilot_for(HostOptions{}, "Maverick");
    set_field(pilot.last_played, kLastPlayedWidth, "01/01/99");  // the turn-over saves
    write_account(dir, pilot);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) abort();
    std::string link = "SKYHOST_LINK=" + std::to_string(fds[1]);
    std::string tables_env = "SKYHOST_TABLES=" + tables.path();
    std::string game_dir = dir.path();
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        putenv(link.data());
        putenv(tables_env.data());
        if (chdir(game_dir.c_str()) != 0) _exit(127);
        char* argv[] = {const_cast<char*>("skyraid"), game_dir.data(), nullptr};
        exit(session_start(2, argv));
    }
    close(fds[1]);
    std::string start = session_start_packet(tables, 1);
    send(fds[0], start.data(), start.size(), MSG_NOSIGNAL);
    std::string seen;
    int ok = wait_for(fds[0], kPrompt, seen);
    type(fds[0], "Lottery");
    ok = ok && wait_for(fds[0], "> ", seen);
    type(fds[0], "YES");
    ok = ok && wait_for(fds[0], "lottery number: ", seen);
    type(fds[0], "1234");
    ok = ok && wait_for(fds[0], kPrompt, seen);
    type(fds[0], "DEPOSIT");
    ok = ok && wait_for(fds[0], kPrompt, seen);
    type(fds[0], "QUIT");
    int status = 0;
    waitpid(pid, &status, 0);
    double took = ms_since(t0);
    close(fds[0]);
    return ok && WIFEXITED(status) ? took : -1;
}

std::string summary(const std::vector<double>& v, const char* unit) {
    char text[96];
    snprintf(text, sizeof text, "median %.3f %s, p90 %.3f", bench::percentile(v, 50), unit,
             bench::percentile(v, 90));
    return text;
}
// The median of the per-round differences: each A round against the B
// round run right after it.
double median_difference(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        d.push_back(a[i] - b[i]);
    return bench::percentile(d, 50);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    void* shared =
        mmap(nullptr, sizeof(Switch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) abort();
    flushes = new (shared) Switch{};
    printf("bench_durable: %s, %d rounds\n", bench::machine().c_str(), rounds);

    TempGameDir dir;
    ScriptedHost host(dir.path());
    host.attach_in_process();
    game.current_pilot = bench::pilot_for(HostOptions{}, "Maverick");
    std::vector<double> with, without;
    for (int i = 0; i < rounds; i++) {
        flushes->flush = 1;
        with.push_back(save_round(200));
        flushes->flush = 0;
        without.push_back(save_round(200));
    }
    host_link_close();
    double cost = median_difference(with, without);
    char verdict[96];
    snprintf(verdict, sizeof verdict, "flushes cost %.3f ms a save; target < 1 ms: %s", cost,
             cost < 1.0 ? "met" : "MISSED");
    bench::report("save_pilot, 416 bytes", summary(with, "ms"), summary(without, "ms"), verdict);

    TempGameDir game;
    auto tables = std::make_shared<HostTables>(4, 0);
    tables->set_user(1, "Test User", "Tester", "42", 'N');
    std::vector<double> visit_with, visit_without;
    long per_visit = 0;
    int bad = 0;
    for (int i = 0; i < rounds; i++) {
        flushes->flush = 1;
        long before = flushes->count.load();
        visit_with.push_back(visit_round(game, *tables));
        per_visit = flushes->count.load() - before;
        flushes->flush = 0;
        visit_without.push_back(visit_round(game, *tables));
        bad += visit_with.back() < 0 || visit_without.back() < 0;
    }
    double visit_cost = median_difference(visit_with, visit_without);
    snprintf(verdict, sizeof verdict, "%ld flushes, %.3f ms a visit%s", per_visit, visit_cost,
             bad ? " (SOME VISITS FAILED)" : "");
    bench::report("visit: turn-over, ticket, DEPOSIT, QUIT", summary(visit_with, "ms"),
                  summary(visit_without, "ms"), verdict);
    return 0;
}
