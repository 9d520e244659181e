// A command's round trip through the link: STATUS typed, until the last
// byte of what it sends (the next prompt) has arrived. The baseline is a
// bare SEQPACKET ping-pong of the same sizes in the same run: a process
// that, for every packet it receives, sends back packets of exactly the
// sizes the door sent for STATUS. The two alternate round by round (door,
// bare, door, bare, ...) so that both of a pair see the same moment of the
// machine; the figure is the median of the per-round ratios.
//
//     bench_roundtrip [ROUNDS]     (default 2000)
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/bench_support.h"
#include "link/host_link.h"

namespace {
using bench::Clock;

const char* kPrompt = "\r\r(AF - SRC): ";

// Waits for one packet on `fd` the way the door waits for a line (poll,
// then a receive that does not block); returns its size, 0 on time-out.
ssize_t receive_one(int fd, unsigned char* buf, size_t size, int timeout_ms) {
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) return 0;
        ssize_t n = recv(fd, buf, size, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) return 0;
    }
}

pid_t start_echo(const std::vector<size_t>& sizes, int& fd) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        unsigned char in[2048];
        unsigned char out[2048] = {};
        for (;;) {
            if (receive_one(fds[1], in, sizeof in, -1) <= 0) _exit(0);
            for (size_t s : sizes)
                send(fds[1], out, s, MSG_NOSIGNAL);
        }
    }
    close(fds[1]);
    fd = fds[0];
    return pid;
}

double us_since(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 2000;
    printf("bench_roundtrip: %s, %d rounds\n", bench::machine().c_str(), rounds);
    TempGameDir dir;
    HostOptions options;
    write_account(dir, bench::pilot_for(options, "Maverick"));
    bench::DoorProcess door(dir, std::make_shared<HostTables>(), options);
    door.start();
    if (door.wait_for(kPrompt).empty()) return 1;

    // One STATUS to learn the sizes of what it sends (its texts travel together,
    // the prompt at the end of the last).
    std::vector<size_t> sizes;
    door.type("STATUS");
    for (;;) {
        bench::Packet p;
        if (!door.receive(p, 5000)) return 1;
        sizes.push_back(p.size);
        if (p.type == kMsgText && p.payload.ends_with(kPrompt)) break;
    }
    const size_t request_size = 6 + strlen("STATUS") + 1;  // the line's packet
    int echo_fd = -1;
    pid_t echo = start_echo(sizes, echo_fd);

    bench::Pairs pairs;
    unsigned char buf[2048];
    std::vector<unsigned char> request(request_size, 0);
    for (int r = 0; r < rounds; r++) {
        auto t0 = Clock::now();
        door.type("STATUS");
        Clock::time_point last = t0;
        for (size_t i = 0; i < sizes.size(); i++) {
            ssize_t n = receive_one(door.fd(), buf, sizeof buf, 5000);
            last = Clock::now();
            if (n <= 0) return 1;
            if (i + 1 == sizes.size() &&
                !std::string_view(reinterpret_cast<char*>(buf + 6)).ends_with(kPrompt)) {
                fprintf(stderr, "STATUS sent a different number of packets\n");
                return 1;
            }
        }
        double door_us = us_since(t0, last);

        t0 = Clock::now();
        send(echo_fd, request.data(), request.size(), MSG_NOSIGNAL);
        for (size_t i = 0; i < sizes.size(); i++) {
            if (receive_one(echo_fd, buf, sizeof buf, 5000) <= 0) return 1;
            last = Clock::now();
        }
        pairs.add(us_since(t0, last), door_us);
    }
    close(echo_fd);
    kill(echo, SIGKILL);
    waitpid(echo, nullptr, 0);
    door.type("QUIT");
    door.wait_exit();

    char figure[96], baseline[96];
    snprintf(figure, sizeof figure, "median %.1f us, p99 %.1f us (%zu packets)",
             bench::percentile(pairs.subject, 50), bench::percentile(pairs.subject, 99),
             sizes.size());
    snprintf(baseline, sizeof baseline, "median %.1f us, p99 %.1f us",
             bench::percentile(pairs.baseline, 50), bench::percentile(pairs.baseline, 99));
    bench::report("STATUS round trip", figure, baseline, bench::ratio_verdict(pairs, 3.0));
    return 0;
}
