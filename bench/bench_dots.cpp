// The count of the firing exchange as the receiving end sees it: the time
// between consecutive dots on the serial line while no key is waiting.
// The real door flies ATTACK against one MIG and holds fire through many
// exchanges; every exchange gives 47 spacings (six numbers of eight dots).
// The baseline is a bare sender that paces one-byte packets the way the
// count must (send, look for a key without blocking, sleep to the next 5 ms
// deadline), received by the same code; the two alternate.
//
//     bench_dots [EXCHANGES]     (default 40)
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"
#include "link/host_link.h"

namespace {
using bench::Clock;
constexpr int kDotsPerCount = 48;

void next_deadline(timespec& t) {
    t.tv_nsec += 5'000'000;
    if (t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        t.tv_sec++;
    }
}

// For every byte received it sends a count of 48 dots paced at 5 ms.
pid_t start_bare_counter(int& fd) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        unsigned char buf[64];
        const unsigned char dot[3] = {0, 0, '.'};
        for (;;) {
            if (recv(fds[1], buf, sizeof buf, 0) <= 0) _exit(0);
            timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            for (int i = 0; i < kDotsPerCount; i++) {
                send(fds[1], dot, sizeof dot, MSG_NOSIGNAL);
                recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);  // the look for a key
                next_deadline(deadline);
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            }
        }
    }
    close(fds[1]);
    fd = fds[0];
    return pid;
}

void add_spacings(const std::vector<Clock::time_point>& dots, std::vector<double>& ms) {
    for (size_t i = 1; i < dots.size(); i++)
        ms.push_back(std::chrono::duration<double, std::milli>(dots[i] - dots[i - 1]).count());
}

// One count of the bare sender, received as the door's dots are.
int bare_count(int fd, std::vector<double>& ms) {
    const unsigned char go[3] = {0, 0, 'x'};
    send(fd, go, sizeof go, MSG_NOSIGNAL);
    std::vector<Clock::time_point> dots;
    unsigned char buf[64];
    while (dots.size() < kDotsPerCount) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 2000) <= 0) return 0;
        if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 3 && buf[2] == '.')
            dots.push_back(Clock::now());
    }
    add_spacings(dots, ms);
    return 1;
}

const char* kCommand = "\rCommand: ";

// One "Fight" at the combat prompt with no key pressed during the count.
int door_count(bench::DoorProcess& door, std::vector<double>& ms) {
    door.type("Fight");
    if (door.wait_for("Hit any key to continue....").empty()) return 0;
    door.key('x');
    std::vector<Clock::time_point> dots;
    for (;;) {
        bench::Packet p;
        if (!door.receive(p, 5000)) return 0;
        if (p.channel == kSerialChannel && p.payload == ".") dots.push_back(p.at);
        if (p.channel != kSerialChannel && p.type == kMsgStart) break;  // line given back
    }
    if (door.wait_for(kCommand).empty()) return 0;
    add_spacings(dots, ms);
    return dots.size() == kDotsPerCount;
}
}  // namespace

int main(int argc, char** argv) {
    int exchanges = argc > 1 ? atoi(argv[1]) : 40;
    printf("bench_dots: %s, %d exchanges\n", bench::machine().c_str(), exchanges);
    TempGameDir dir;
    HostOptions options;
    PilotRecord pilot = bench::pilot_for(options, "Maverick");
    pilot.jet = 14;  // the MIGs' guns only dent it
    pilot.hit_points = 30000;
    write_account(dir, pilot);
    bench::DoorProcess door(dir, std::make_shared<HostTables>(), options);
    door.start();
    if (door.wait_for("\r\r(AF - SRC): ").empty()) return 1;
    door.type("ATTACK");
    int which = -1;
    door.wait_for_any({"Fight how many MIGS? ", kCommand}, which);
    if (which < 0) return 1;
    if (which == 0) {
        door.type("1");
        if (door.wait_for(kCommand).empty()) return 1;
    }
    int bare_fd = -1;
    pid_t bare = start_bare_counter(bare_fd);
    std::vector<double> door_ms, bare_ms;
    for (int i = 0; i < exchanges; i++) {
        if (!door_count(door, door_ms)) {
            fprintf(stderr, "exchange %d did not run as planned\n", i);
            return 1;
        }
        if (!bare_count(bare_fd, bare_ms)) return 1;
    }
    close(bare_fd);
    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);
    door.hang_up();
    door.wait_exit();

    double median = bench::percentile(door_ms, 50), p99 = bench::percentile(door_ms, 99);
    char figure[96], baseline[96], verdict[128];
    snprintf(figure, sizeof figure, "median %.3f ms, p99 %.3f ms (%zu)", median, p99,
             door_ms.size());
    snprintf(baseline, sizeof baseline, "median %.3f ms, p99 %.3f ms",
             bench::percentile(bare_ms, 50), bench::percentile(bare_ms, 99));
    bool met = median >= 5 * 0.97 && median <= 5 * 1.03 && p99 < 6;
    snprintf(verdict, sizeof verdict, "target median 5 ms +-3 %%, p99 < 6 ms: %s",
             met ? "met" : "MISSED");
    bench::report("dot spacing of the count", figure, baseline, verdict);
    return 0;
}
