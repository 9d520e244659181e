// A door waiting at the command prompt: how often it wakes up and how much
// processor time it takes over a stretch of wall time, from
// /proc/PID/schedstat (the times it ran, the time it ran). The baseline,
// measured over the same stretch, is a bare process that waits the way a
// waiting door must: in poll(2) on a socket, with no timeout.
//
//     bench_idle [SECONDS]     (default 10)
//
// The door is the build's (or SKYRAID_BUILD_DIR's, to measure another
// build's door beside the same baseline).
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/bench_support.h"

namespace {
pid_t start_bare_waiter() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (;;) {
            struct pollfd pfd = {fds[1], POLLIN, 0};
            poll(&pfd, 1, -1);
        }
    }
    close(fds[1]);
    return pid;
}

struct Sample {
    uint64_t cpu_ns;
    uint64_t runs;
};

Sample sample(pid_t pid) {
    return {bench::cpu_ns(pid), bench::run_count(pid)};
}
}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    printf("bench_idle: %s, %.0f s\n", bench::machine().c_str(), seconds);
    TempGameDir dir;
    HostOptions options;
    write_account(dir, bench::pilot_for(options, "Maverick"));
    bench::DoorProcess door(dir, std::make_shared<HostTables>(), options);
    door.start();
    if (door.wait_for("\r\r(AF - SRC): ").empty()) {
        fprintf(stderr, "the door never reached its prompt\n");
        return 1;
    }
    pid_t bare = start_bare_waiter();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both settled

    Sample door_before = sample(door.pid());
    Sample bare_before = sample(bare);
    auto started = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double wall_s = std::chrono::duration<double>(bench::Clock::now() - started).count();
    Sample door_after = sample(door.pid());
    Sample bare_after = sample(bare);

    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);
    door.type("QUIT");
    door.wait_exit();

    auto rate = [wall_s](uint64_t before, uint64_t after) {
        return static_cast<double>(after - before) / wall_s;
    };
    auto share = [wall_s](uint64_t before, uint64_t after) {
        return 100.0 * static_cast<double>(after - before) / (wall_s * 1e9);
    };
    double door_wakes = rate(door_before.runs, door_after.runs);
    double bare_wakes = rate(bare_before.runs, bare_after.runs);
    char figure[128], baseline[128];
    snprintf(figure, sizeof figure, "%.2f wake-ups a second", door_wakes);
    snprintf(baseline, sizeof baseline, "%.2f wake-ups a second", bare_wakes);
    bench::report("idle door at the prompt: wake-ups", figure, baseline,
                  door_wakes <= 1.0 ? "target <= 1 a second: met" : "target <= 1 a second: MISSED");
    double door_pct = share(door_before.cpu_ns, door_after.cpu_ns);
    double bare_pct = share(bare_before.cpu_ns, bare_after.cpu_ns);
    snprintf(figure, sizeof figure, "%.4f %% of a core (%.2f ms)", door_pct,
             static_cast<double>(door_after.cpu_ns - door_before.cpu_ns) / 1e6);
    snprintf(baseline, sizeof baseline, "%.4f %% (%.2f ms)", bare_pct,
             static_cast<double>(bare_after.cpu_ns - bare_before.cpu_ns) / 1e6);
    bench::report("idle door at the prompt: processor time", figure, baseline,
                  door_pct < 0.1 ? "target < 0.1 %: met" : "target < 0.1 %: MISSED");
    return 0;
}
