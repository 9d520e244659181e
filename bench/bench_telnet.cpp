// A caller's Enter to the last byte of the next prompt, through skyhost
// serve over a loopback TCP telnet connection: STATUS is typed (the echo is
// awaited), then the Enter is sent and the clock runs until the prompt's
// last byte has arrived. The baseline is a bare loopback TCP ping-pong in
// the same run: two bytes out, the same number of bytes back that the
// STATUS answer had, with TCP_NODELAY on both ends.
//
//     bench_telnet [ROUNDS]     (default 1000)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

double us(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// A loopback TCP server in a child process: for every two bytes read it
// writes `answer` bytes at once. Returns the connected client socket.
int start_bare_server(size_t answer, pid_t& child) {
    struct sockaddr_in addr;
    int listener = bench::loopback_listener(addr);
    child = fork();
    if (child == 0) {
        int fd = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string out(answer, 'x');
        char in[2];
        for (;;) {
            size_t got = 0;
            while (got < 2) {
                ssize_t n = recv(fd, in + got, 2 - got, 0);
                if (n <= 0) _exit(0);
                got += static_cast<size_t>(n);
            }
            send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
    }
    close(listener);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int bare_round(int fd, size_t answer, double& took) {
    auto t0 = Clock::now();
    send(fd, "\r\n", 2, MSG_NOSIGNAL);
    char buf[16384];
    size_t got = 0;
    while (got < answer) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    took = us(t0, Clock::now());
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 1000;
    printf("bench_telnet: %s, %d rounds\n", bench::machine().c_str(), rounds);
    TempGameDir dir;
    bench::ServeProcess server;
    if (!server.start(dir)) {
        fprintf(stderr, "skyhost serve did not start:\n%s", server.log().c_str());
        return 1;
    }
    bench::TelnetClient caller(server.port());
    if (!bench::sign_up_and_enlist(caller, "Maria", "Maverick")) {
        fprintf(stderr, "the caller never reached the prompt\n%s", server.log().c_str());
        return 1;
    }
    const std::string prompt = bench::colour_prompt();
    // One STATUS to learn how many bytes its answer has.
    caller.line("STATUS");
    size_t answer = caller.wait_for(prompt).size();
    pid_t bare_child = -1;
    int bare_fd = start_bare_server(answer, bare_child);

    std::vector<double> door_us, bare_us;
    for (int r = 0; r < rounds; r++) {
        caller.send("STATUS");
        if (caller.wait_for("STATUS").empty()) return 1;  // the echo
        auto t0 = Clock::now();
        caller.send("\r\n");
        if (caller.wait_for(prompt).empty()) return 1;
        door_us.push_back(us(t0, caller.arrival()));
        double took = 0;
        if (!bare_round(bare_fd, answer, took)) return 1;
        bare_us.push_back(took);
    }
    close(bare_fd);
    kill(bare_child, SIGKILL);
    waitpid(bare_child, nullptr, 0);
    caller.line("QUIT");
    caller.wait_for("Play again? (Y/N) ");
    caller.send("n");
    server.stop();

    double median = bench::percentile(door_us, 50);
    char figure[96], baseline[96], verdict[96];
    snprintf(figure, sizeof figure, "median %.0f us, p99 %.0f us (%zu bytes)", median,
             bench::percentile(door_us, 99), answer);
    snprintf(baseline, sizeof baseline, "median %.0f us, p99 %.0f us",
             bench::percentile(bare_us, 50), bench::percentile(bare_us, 99));
    snprintf(verdict, sizeof verdict, "target median < 1 ms: %s", median < 1000 ? "met" : "MISSED");
    bench::report("Enter to prompt, telnet", figure, baseline, verdict);
    return 0;
}
