// A caller's Enter to the last byte of the next prompt under a BBS package
// that runs the door on standard input and output but names its own socket
// in line 2 of DOOR32.SYS: this program plays the package, relaying
// between the caller's loopback TCP connection (its end with Nagle on, as
// such packages leave it) and skyhost door32 --stdio, one send per read as
// a relay does. skyhost turns Nagle off on that socket; the baseline is the
// same relay with Nagle turned back on after skyhost started, as the host
// left it before. The two run side by side, rounds interleaved, with the
// default pause unit.
//
//     bench_stdio_relay [ROUNDS]     (default 200)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

constexpr int kSocketInChild = 7;

double us(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

int no_delay(int fd, int on) {
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int delay_off(int fd) {
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    return v;
}

// One caller, the package's end of its connection, and skyhost under it.
struct Node {
    int caller = -1;     // the caller's end
    int bbs = -1;        // the package's end, named in line 2
    int to_host = -1;    // skyhost's standard input
    int from_host = -1;  // skyhost's standard output
    pid_t host = -1;
    std::string text;  // what the caller received
    size_t mark = 0;
    Clock::time_point arrival;
    std::vector<double> enter_us;
};

void tcp_pair(int& a, int& b) {
    struct sockaddr_in addr;
    int listener = bench::loopback_listener(addr);
    a = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
    b = accept(listener, nullptr, nullptr);
    close(listener);
}

// Starts skyhost door32 --stdio for node `k` with the package's socket as
// descriptor 7 and the drop file naming it.
void start_host(Node& n, const TempGameDir& dir, int k) {
    std::string node_dir = dir.file("node" + std::to_string(k));
    mkdir(node_dir.c_str(), 0755);
    std::ofstream(node_dir + "/DOOR32.SYS")
        << "2\r\n"
        << kSocketInChild << "\r\n38400\r\nBench BBS\r\n"
        << k << "\r\nPilot " << k << "\r\nPilot " << k << "\r\n50\r\n60\r\n1\r\n"
        << k << "\r\n";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) abort();
    std::vector<std::string> args = {program_path("skyhost"),
                                     "door32",
                                     node_dir,
                                     dir.path(),
                                     "--stdio",
                                     "--door",
                                     program_path("skyraid"),
                                     "--log",
                                     dir.file("skyhost.log")};
    std::vector<char*> argv;  // built before the fork: the child must not allocate
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    n.host = fork();
    if (n.host == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(n.bbs, kSocketInChild);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    n.to_host = in[1];
    n.from_host = out[0];
}

// One pass of the package's relay and the caller's reading, for every node.
void pump(std::vector<Node>& nodes, int timeout_ms) {
    std::vector<pollfd> fds;
    for (Node& n : nodes) {
        fds.push_back({n.bbs, POLLIN, 0});
        fds.push_back({n.from_host, POLLIN, 0});
        fds.push_back({n.caller, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
    char buf[16384];
    for (size_t i = 0; i < nodes.size(); i++) {
        Node& n = nodes[i];
        if (fds[3 * i].revents & POLLIN) {
            ssize_t got = recv(n.bbs, buf, sizeof buf, 0);
            if (got > 0 && write(n.to_host, buf, static_cast<size_t>(got)) < 0) abort();
        }
        if (fds[3 * i + 1].revents & POLLIN) {
            ssize_t got = read(n.from_host, buf, sizeof buf);
            if (got > 0) send(n.bbs, buf, static_cast<size_t>(got), MSG_NOSIGNAL);
        }
        if (fds[3 * i + 2].revents & POLLIN) {
            ssize_t got = recv(n.caller, buf, sizeof buf, 0);
            if (got > 0) {
                n.text.append(buf, static_cast<size_t>(got));
                n.arrival = Clock::now();
            }
        }
    }
}

// Relays until node `k`'s caller has received `wanted`; false after 20 s.
bool wait_for(std::vector<Node>& nodes, size_t k, const std::string& wanted) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    Node& n = nodes[k];
    while (Clock::now() < deadline) {
        size_t at = n.text.find(wanted, n.mark);
        if (at != std::string::npos) {
            n.mark = at + wanted.size();
            return true;
        }
        pump(nodes, 100);
    }
    fprintf(stderr, "node %zu never received \"%s\"; it has:\n%s\n", k + 1, wanted.c_str(),
            n.text.substr(n.mark).c_str());
    return false;
}

void say(Node& n, const std::string& bytes) {
    send(n.caller, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 200;
    printf("bench_stdio_relay: %s, %d rounds\n", bench::machine().c_str(), rounds);
    signal(SIGPIPE, SIG_IGN);
    TempGameDir dir;
    std::vector<Node> nodes(2);  // [0] as skyhost leaves it, [1] with Nagle put back on
    const std::string prompt = bench::colour_prompt();
    for (size_t k = 0; k < nodes.size(); k++) {
        Node& n = nodes[k];
        tcp_pair(n.caller, n.bbs);
        no_delay(n.caller, 1);
        start_host(n, dir, static_cast<int>(k + 1));
        if (!wait_for(nodes, k, "Please enter your call sign > ")) return 1;
        say(n, std::string("Pilot") + static_cast<char>('A' + k) + "\r");
        for (int i = 0; i < 4; i++) {
            if (!wait_for(nodes, k, "> ")) return 1;
            say(n, "Quip\r");
        }
        if (!wait_for(nodes, k, prompt)) return 1;
    }
    int set_by_host = delay_off(nodes[0].bbs);
    no_delay(nodes[1].bbs, 0);
    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < nodes.size(); k++) {
            Node& n = nodes[k];
            say(n, "STATUS");
            if (!wait_for(nodes, k, "STATUS")) return 1;  // the echo
            auto t0 = Clock::now();
            say(n, "\r");
            if (!wait_for(nodes, k, prompt)) return 1;
            n.enter_us.push_back(us(t0, n.arrival));
        }
    }
    for (size_t k = 0; k < nodes.size(); k++) {
        say(nodes[k], "QUIT\r");
        while (waitpid(nodes[k].host, nullptr, WNOHANG) == 0)
            pump(nodes, 50);
    }
    const std::vector<double>& fixed = nodes[0].enter_us;
    const std::vector<double>& before = nodes[1].enter_us;
    double median = bench::percentile(fixed, 50);
    char figure[96], baseline[96], verdict[96];
    snprintf(figure, sizeof figure, "median %.0f us, p99 %.0f us%s", median,
             bench::percentile(fixed, 99), set_by_host ? "" : " (Nagle was on!)");
    snprintf(baseline, sizeof baseline, "Nagle on: median %.0f us, p99 %.0f us",
             bench::percentile(before, 50), bench::percentile(before, 99));
    snprintf(verdict, sizeof verdict, "target median < 1 ms: %s",
             set_by_host && median < 1000 ? "met" : "MISSED");
    bench::report("Enter to prompt, door32 --stdio", figure, baseline, verdict);
    return 0;
}
