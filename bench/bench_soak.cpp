// skyhost serve on the open Internet, for minutes on end: 10 real callers
// play visit after visit (20 commands, 100 ms think time, each from an
// address of its own) while
// - scanners probe at 10,000 connections a minute from 2,000 addresses:
//   connect and close, reset, random bytes, an HTTP request, a TLS
//   ClientHello, in turn;
// - 50 callers log in, start the game and then type without ever reading
//   (a receive window of 4 KiB) until the server hangs them up, and call
//   again;
// - 200 silent connections from 20 addresses hold on until the server
//   drops them, and connect again.
// Figures: the real callers' Enter -> prompt (p50, p99), visits completed
// against visits begun, the server's RSS every 10 s (first and last minute),
// its log's growth, its exit status after SIGTERM and whether its log
// names a sanitizer report. The baseline is a caller alone before the
// crowd arrives.
//
// Settings as a sysop runs them (pause unit 1000 ms, idle limit 10 minutes,
// the default login time and limits), with --nodes 100 so that the 50
// non-reading callers and the 10 players all find a node.
//
//     bench_soak [MINUTES]     (default 1; 10 for the full soak)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

const char* const kScript[] = {"STATUS", "DEPOSIT", "HELP",    "WITHDRAWAL", "LIST",
                               "STATUS", "WINNERS", "DEPOSIT", "XYZZY",      "WITHDRAWAL"};
constexpr int kCommands = 20;
constexpr int kPlayers = 10;
constexpr int kSloths = 50;
constexpr int kHolders = 200;
constexpr int kHolderAddresses = 20;
constexpr int kProbesPerMinute = 10000;
constexpr int kProbeAddresses = 2000;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string address(int a, int i) {
    return "127." + std::to_string(a) + "." + std::to_string(i / 250) + "." +
           std::to_string(i % 250 + 1);
}

struct Soak {
    int port = 0;
    Clock::time_point end;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<double> enter_ms;  // every real caller's command
    std::vector<std::vector<double>> by_command{std::size(kScript)};
    std::atomic<int> visits_begun{0}, visits_done{0}, sloth_calls{0}, holder_calls{0};
    std::atomic<long> probes{0};
    bool over() const { return stop.load() || Clock::now() >= end; }
};

int log_in(bench::TelnetClient& c, const std::string& name, bool& first) {
    if (first) {
        first = false;
        return bench::sign_up_and_enlist(c, name, name, 60000);
    }
    if (c.wait_for("Enter your name: ", 30000).empty()) return 0;
    c.line(name);
    if (c.wait_for("Password: ", 30000).empty()) return 0;
    c.line(name + "-secret");
    return !c.wait_for(bench::colour_prompt(), 30000).empty();
}

// A real caller: visits of kCommands commands, each timed from its Enter
// to the last byte of the next prompt.
void player(Soak& soak, int i) {
    std::string name = "Player" + std::string(1, static_cast<char>('A' + i));
    bool first = true;
    unsigned seed = static_cast<unsigned>(i + 1);
    while (!soak.over()) {
        bench::TelnetClient c(soak.port, address(6, i));
        if (!log_in(c, name, first)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        soak.visits_begun++;
        std::vector<double> mine;
        std::vector<size_t> which;
        bool ok = true;
        for (int k = 0; k < kCommands && ok; k++) {
            seed = seed * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + (seed >> 16) % 101));
            auto t0 = Clock::now();
            c.line(kScript[k % std::size(kScript)]);
            ok = !c.wait_for(bench::colour_prompt(), 30000).empty();
            if (!ok) break;
            mine.push_back(std::chrono::duration<double, std::milli>(c.arrival() - t0).count());
            which.push_back(k % std::size(kScript));
        }
        c.line("QUIT");
        ok = ok && !c.wait_for("Play again? (Y/N) ", 30000).empty();
        c.send("n");
        ok = ok && c.closed_by_server(30000);
        if (ok) soak.visits_done++;
        std::lock_guard<std::mutex> lock(soak.mutex);
        soak.enter_ms.insert(soak.enter_ms.end(), mine.begin(), mine.end());
        for (size_t k = 0; k < mine.size(); k++)
            soak.by_command[which[k]].push_back(mine[k]);
    }
}

// A caller who logs in, then types and never reads until hung up.
void sloth(Soak& soak, int i) {
    std::string name =
        std::string("Sloth") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
    bool first = true;
    std::string junk = std::string(200, 'z') + "\r";
    while (!soak.over()) {
        bench::TelnetClient c(soak.port, address(4, i), 4096);
        if (!log_in(c, name, first)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            continue;
        }
        soak.sloth_calls++;
        while (!soak.over()) {
            struct pollfd p = {c.fd(), POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (p.revents & (POLLERR | POLLHUP)) break;
            if (send(c.fd(), junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN)
                break;
        }
    }
}

// Silent connections that reconnect whenever the server lets them go.
// Each calls again a second after the server let it go.
void holders(Soak& soak) {
    std::vector<int> fds(kHolders, -1);
    std::vector<Clock::time_point> next(kHolders, Clock::now());
    while (!soak.over()) {
        for (int i = 0; i < kHolders; i++) {
            if (fds[static_cast<size_t>(i)] >= 0 || Clock::now() < next[static_cast<size_t>(i)])
                continue;
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in a = {};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, address(7, i % kHolderAddresses).c_str(), &a.sin_addr);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(soak.port));
                if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    fds[static_cast<size_t>(i)] = fd;
                    soak.holder_calls++;
                    continue;
                }
            }
            close(fd);
        }
        std::vector<struct pollfd> p;
        for (int fd : fds)
            p.push_back({fd, POLLIN, 0});
        if (poll(p.data(), p.size(), 200) <= 0) continue;
        for (size_t i = 0; i < p.size(); i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            if (recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) > 0) continue;  // greeting or refusal
            close(fds[i]);
            fds[i] = -1;
            next[i] = Clock::now() + std::chrono::seconds(1);
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

std::string probe_bytes(int kind, std::mt19937& r) {
    switch (kind) {
        case 2: {
            std::string s(512, '\0');
            for (char& c : s)
                c = static_cast<char>(r() & 0xFF);
            return s;
        }
        case 3:
            return "GET / HTTP/1.1\r\nHost: example\r\nUser-Agent: scanner\r\n\r\n";
        case 4:
            return std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) +
                   std::string(32, '\x42');
        default:
            return "";
    }
}

// One probe: connect, maybe send something, then close or reset.
void probe(Soak& soak, int n, std::mt19937& r) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address(8, n % kProbeAddresses).c_str(), &a.sin_addr);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(soak.port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int kind = n % 5;
            std::string bytes = probe_bytes(kind, r);
            if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (kind == 1) {
                struct linger l = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
        }
    }
    close(fd);
    soak.probes++;
}

void scanner(Soak& soak, int which, int threads) {
    std::mt19937 r(static_cast<unsigned>(which));
    double per_ms = kProbesPerMinute / 60000.0 / threads;
    auto t0 = Clock::now();
    long sent = 0;
    while (!soak.over()) {
        long due = static_cast<long>(ms_since(t0) * per_ms);
        if (sent >= due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        probe(soak, static_cast<int>(sent * threads + which), r);
        sent++;
    }
}

std::vector<double> alone_visit(int port) {
    bench::TelnetClient c(port, "127.9.0.1");
    std::vector<double> ms;
    if (!bench::sign_up_and_enlist(c, "Lonely", "Lonely")) return ms;
    for (int k = 0; k < kCommands; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto t0 = Clock::now();
        c.line(kScript[k % std::size(kScript)]);
        if (c.wait_for(bench::colour_prompt()).empty()) break;
        ms.push_back(std::chrono::duration<double, std::milli>(c.arrival() - t0).count());
    }
    c.line("QUIT");
    c.wait_for("Play again? (Y/N) ");
    c.send("n");
    c.closed_by_server(15000);
    return ms;
}
}  // namespace

int main(int argc, char** argv) {
    double minutes = argc > 1 ? atof(argv[1]) : 1;
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    printf("bench_soak: %s, %.1f minutes\n", bench::machine().c_str(), minutes);
    TempGameDir dir;
    bench::allow_every_visit(dir);
    bench::ServeProcess server;
    if (!server.start(dir, {"--nodes", "100", "--pause-ms", "1000", "--idle", "10m"})) return 1;
    std::vector<double> alone = alone_visit(server.port());
    long rss_start = bench::status_kb(server.pid(), "VmRSS");
    size_t log_start = server.log().size();

    Soak soak;
    soak.port = server.port();
    soak.end = Clock::now() + std::chrono::milliseconds(static_cast<long>(minutes * 60000));
    std::vector<std::thread> threads;
    for (int i = 0; i < kPlayers; i++)
        threads.emplace_back(player, std::ref(soak), i);
    for (int i = 0; i < kSloths; i++)
        threads.emplace_back(sloth, std::ref(soak), i);
    threads.emplace_back(holders, std::ref(soak));
    constexpr int kScanners = 4;
    for (int i = 0; i < kScanners; i++)
        threads.emplace_back(scanner, std::ref(soak), i, kScanners);
    std::vector<long> rss;
    auto t0 = Clock::now();
    while (!soak.over()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (static_cast<long>(ms_since(t0)) / 1000 % 10 == 0) {
            rss.push_back(bench::status_kb(server.pid(), "VmRSS"));
            if (rss.back() < 0) soak.stop = true;  // the server is gone
        }
    }
    for (std::thread& t : threads)
        t.join();
    int status = server.stop();
    std::string log = server.log();
    bool sanitizer = log.find("Sanitizer") != std::string::npos;

    size_t samples = rss.size(), minute = std::min<size_t>(6, samples);
    long first = 0, last = 0, top = 0;
    for (size_t k = 0; k < samples; k++) {
        if (k < minute) first = std::max(first, rss[k]);
        if (k + minute >= samples) last = std::max(last, rss[k]);
        top = std::max(top, rss[k]);
    }
    double p99 = bench::percentile(soak.enter_ms, 99);
    char figure[512], baseline[128], verdict[160];
    snprintf(figure, sizeof figure,
             "Enter -> prompt p50 %.2f ms, p99 %.2f ms (%zu commands); visits %d/%d; "
             "%ld probes, %d non-reading calls, %d silent connections; RSS %ld kB at the "
             "start, first minute max %ld, last minute max %ld, max %ld; log +%zu kB; exit %d%s",
             bench::percentile(soak.enter_ms, 50), p99, soak.enter_ms.size(),
             soak.visits_done.load(), soak.visits_begun.load(), soak.probes.load(),
             soak.sloth_calls.load(), soak.holder_calls.load(), rss_start, first, last, top,
             (log.size() - log_start) / 1024, status, sanitizer ? "; SANITIZER REPORT" : "");
    snprintf(baseline, sizeof baseline, "alone: p50 %.2f ms, p99 %.2f ms",
             bench::percentile(alone, 50), bench::percentile(alone, 99));
    bool met = p99 < 20 && soak.visits_done.load() == soak.visits_begun.load() &&
               soak.visits_done.load() > 0 && status == 0 && !sanitizer && last < first + 4096;
    snprintf(verdict, sizeof verdict,
             "target p99 < 20 ms, every visit completes, RSS flat, exit 0: %s",
             met ? "met" : "MISSED");
    bench::report("soak", figure, baseline, verdict);
    for (size_t k = 0; k < std::size(kScript); k++)
        printf("  %-10s p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", kScript[k],
               bench::percentile(soak.by_command[k], 50), bench::percentile(soak.by_command[k], 99),
               bench::percentile(soak.by_command[k], 100));
    if (getenv("SKYRAID_BENCH_LOG") != nullptr) fputs(log.c_str(), stderr);
    return 0;
}
