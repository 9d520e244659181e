// A door waiting at the command prompt: processor time over a stretch of
// wall time, from /proc/PID/schedstat. The baseline, measured over the same
// stretch, is a bare process that waits the way a waiting door must: in
// poll(2) on a socket with the door's 250 ms look-again time.
//
//     bench_idle [SECONDS]     (default 10)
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
            poll(&pfd, 1, 250);
        }
    }
    close(fds[1]);
    return pid;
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

    uint64_t door_before = bench::cpu_ns(door.pid());
    uint64_t bare_before = bench::cpu_ns(bare);
    auto started = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double wall_ns =
        std::chrono::duration<double, std::nano>(bench::Clock::now() - started).count();
    uint64_t door_ns = bench::cpu_ns(door.pid()) - door_before;
    uint64_t bare_ns = bench::cpu_ns(bare) - bare_before;

    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);
    door.type("QUIT");
    door.wait_exit();

    double door_pct = 100.0 * static_cast<double>(door_ns) / wall_ns;
    double bare_pct = 100.0 * static_cast<double>(bare_ns) / wall_ns;
    char figure[96], baseline[96];
    snprintf(figure, sizeof figure, "%.4f %% of a core (%.2f ms)", door_pct, door_ns / 1e6);
    snprintf(baseline, sizeof baseline, "%.4f %% (%.2f ms)", bare_pct, bare_ns / 1e6);
    bench::report("idle door at the prompt", figure, baseline,
                  door_pct < 0.1 ? "target < 0.1 %: met" : "target < 0.1 %: MISSED");
    return 0;
}
