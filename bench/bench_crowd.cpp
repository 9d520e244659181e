// skyhost serve with a crowd: CALLERS callers at once over loopback telnet,
// each from a 127.x.y.z address of its own, each playing a visit of 50
// commands (bench::visit_script in turn) with a pause drawn evenly from
// half to one and a half times THINK_MS before each. Measured: the latency
// of every command (the Enter sent to the arrival of the next prompt's last
// byte), the processor time of the host (all its threads, from /proc) and of
// its doors while the visits run, and whether every visit completed.
//
// The callers are driven by PROCESSES processes, each an epoll loop over
// its share of the sockets, so that the driver is never the queue a figure
// measures; their own processor time is reported beside the host's.
//
// The server runs with a sysop's settings for such a crowd: `--nodes
// CALLERS + 1` and every other option at its default (pause unit 1,000 ms,
// idle limit 10 minutes, 1024 logins in progress, 3 logins in progress and
// 10 connections a minute per source, login time 30 s). The callers sign up
// and enlist a few at a time (kSignUpsInFlight in all), as a crowd trickles
// in, so that no sign-up waits for the password hashing past the login
// time; the visits start together once every caller is at the prompt.
//
// Before the crowd, one caller plays the same visit alone (the baseline).
// With --baseline BUILD_DIR every round of this build's host is paired
// with a round of BUILD_DIR's host and door (A B A B ..., PAIRS pairs),
// each round on a fresh game directory; the verdicts are this build's.
//
//   bench_crowd [--callers N] [--think MS] [--pairs N] [--processes N]
//               [--baseline BUILD_DIR] [--server-cpus LIST] [--driver-cpus LIST]
//
// --server-cpus pins the server and its doors (taskset's lists, "0,1"),
// --driver-cpus the driver.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using bench::Clock;

constexpr int kCommands = 50;
constexpr int kSignUpsInFlight = 24;
constexpr int kStepTimeoutMs = 180000;

struct Settings {
    int callers = 1000;
    int think_ms = 100;
    int pairs = 3;
    int processes = 0;  // 0: one for every 125 callers, 1 to 8
    std::string baseline;
    std::string server_cpus, driver_cpus;
};

// --- one driver process --------------------------------------------------------------

enum class Stage {
    idle,
    connecting,
    signing_up,
    ready,
    thinking,
    waiting,
    visited,
    leaving,
    closing,
    closed,
    failed
};

struct Client {
    int index = 0;
    int fd = -1;
    Stage stage = Stage::idle;
    std::vector<bench::SignUpStep> steps;
    size_t step = 0;
    std::string pending, text, wanted;
    size_t from = 0;  // text before it cannot hold the start of the wanted one
    Clock::time_point due, sent, arrival;
    int command = 0;
    unsigned seed = 1;
    std::vector<float> ms;
};

void send_all(Client& c, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p = {c.fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void fail(Client& c) {
    c.stage = Stage::failed;
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

int think_pause(Client& c, int think_ms) {
    if (think_ms <= 0) return 0;
    c.seed = c.seed * 1103515245u + 12345u;
    return think_ms / 2 + static_cast<int>((c.seed >> 16) % static_cast<unsigned>(think_ms + 1));
}

void expect(Client& c, const std::string& wanted) {
    c.wanted = wanted;
    c.due = Clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
}

// What the caller does once the text it waited for has come.
void act(Client& c, int think_ms) {
    switch (c.stage) {
        case Stage::signing_up:
            send_all(c, c.steps[c.step].answer + (c.steps[c.step].line ? "\r\n" : ""));
            if (++c.step < c.steps.size()) {
                expect(c, c.steps[c.step].wanted);
            } else {
                c.stage = Stage::ready;
                c.wanted.clear();
            }
            break;
        case Stage::waiting:
            c.ms.push_back(std::chrono::duration<float, std::milli>(c.arrival - c.sent).count());
            c.wanted.clear();
            if (++c.command == kCommands) {
                c.stage = Stage::visited;
            } else {
                c.stage = Stage::thinking;
                c.due = Clock::now() + std::chrono::milliseconds(think_pause(c, think_ms));
            }
            break;
        case Stage::leaving:
            send_all(c, "n");
            c.stage = Stage::closing;
            expect(c, "");
            break;
        default:
            break;
    }
}

void match(Client& c, int think_ms) {
    while (!c.wanted.empty()) {
        size_t at = c.text.find(c.wanted, c.from);
        if (at == std::string::npos) {
            c.from = c.text.size() >= c.wanted.size() ? c.text.size() - c.wanted.size() + 1 : 0;
            return;
        }
        c.text.erase(0, at + c.wanted.size());
        c.from = 0;
        act(c, think_ms);
    }
    c.text.clear();  // nothing is waited for: nothing to keep
    c.from = 0;
}

void readable(Client& c, int think_ms) {
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            if (c.stage == Stage::closing) {
                close(c.fd);
                c.fd = -1;
                c.stage = Stage::closed;
            } else {
                fail(c);
            }
            return;
        }
        c.arrival = Clock::now();
        std::string reply = bench::telnet_take(c.pending, buf, static_cast<size_t>(n), c.text);
        if (!reply.empty()) send_all(c, reply);
    }
    match(c, think_ms);
}

int start_connect(Client& c, int port, int epoll_fd) {
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, bench::caller_address(c.index).c_str(), &addr.sin_addr);
    if (c.fd < 0 || bind(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
        return 0;
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.ptr = &c;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &ev);
    c.stage = Stage::signing_up;
    c.steps =
        bench::sign_up_steps("Caller" + std::to_string(c.index), bench::crowd_call_sign(c.index));
    c.step = 0;
    expect(c, c.steps[0].wanted);
    return 1;
}

int count(const std::vector<Client>& clients, std::initializer_list<Stage> stages) {
    int n = 0;
    for (const Client& c : clients)
        n += std::find(stages.begin(), stages.end(), c.stage) != stages.end();
    return n;
}

void write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) _exit(3);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Timers (thinking, time-outs) and the next wake-up.
int run_due(std::vector<Client>& clients) {
    auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(1000);
    for (Client& c : clients) {
        if (c.stage == Stage::thinking && c.due <= now) {
            c.stage = Stage::waiting;
            expect(c, bench::colour_prompt());
            c.sent = Clock::now();
            send_all(c, bench::visit_script()[static_cast<size_t>(c.command) %
                                              bench::visit_script().size()] +
                            "\r\n");
        } else if (!c.wanted.empty() && c.due <= now) {
            fail(c);
        } else if (c.stage == Stage::closing && c.due <= now) {
            fail(c);
        }
        if ((c.stage == Stage::thinking || !c.wanted.empty()) && c.due < next) next = c.due;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

// The whole life of one driver process: sign up its callers, say 'R', play
// the visits at 'G', say 'D', leave at 'L', then hand the figures up and
// exit. Each caller's figures: index, completed, count, then the latencies.
[[noreturn]] void drive(int port, int first, int n, int think_ms, int in_flight, int down, int up) {
    std::vector<Client> clients(static_cast<size_t>(n));
    int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, down, &ev);
    for (int i = 0; i < n; i++) {
        clients[static_cast<size_t>(i)].index = first + i;
        clients[static_cast<size_t>(i)].seed = static_cast<unsigned>(first + i + 2);
    }
    bool said_ready = false, said_done = false, leaving = false;
    size_t next_to_connect = 0;
    std::vector<epoll_event> events(256);
    for (;;) {
        while (next_to_connect < clients.size() &&
               count(clients, {Stage::signing_up}) < in_flight) {
            Client& c = clients[next_to_connect++];
            if (!start_connect(c, port, epoll_fd)) fail(c);
        }
        if (!said_ready && next_to_connect == clients.size() &&
            count(clients, {Stage::ready, Stage::failed}) == n) {
            said_ready = true;
            write_all(up, "R", 1);
        }
        if (said_ready && !said_done && count(clients, {Stage::visited, Stage::failed}) == n &&
            count(clients, {Stage::ready}) == 0) {
            said_done = true;
            write_all(up, "D", 1);
        }
        if (leaving && count(clients, {Stage::closed, Stage::failed}) == n) break;
        int timeout = run_due(clients);
        int k = epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
        for (int i = 0; i < k; i++) {
            if (events[static_cast<size_t>(i)].data.ptr == nullptr) {
                char cmd = 0;
                if (read(down, &cmd, 1) != 1) _exit(2);
                for (Client& c : clients) {
                    if (cmd == 'G' && c.stage == Stage::ready) {
                        c.stage = Stage::thinking;
                        c.due = Clock::now() + std::chrono::milliseconds(think_pause(c, think_ms));
                    } else if (cmd == 'L' && c.stage == Stage::visited) {
                        c.stage = Stage::leaving;
                        expect(c, "Play again? (Y/N) ");
                        send_all(c, "QUIT\r\n");
                    }
                }
                if (cmd == 'L') leaving = true;
                continue;
            }
            Client& c = *static_cast<Client*>(events[static_cast<size_t>(i)].data.ptr);
            if (c.fd >= 0) readable(c, think_ms);
        }
    }
    for (const Client& c : clients) {
        int32_t head[3] = {c.index, c.stage == Stage::closed && c.command == kCommands,
                           static_cast<int32_t>(c.ms.size())};
        write_all(up, head, sizeof head);
        write_all(up, c.ms.data(), c.ms.size() * sizeof(float));
    }
    _exit(0);
}

// --- the rounds ------------------------------------------------------------------------

struct Driver {
    pid_t pid = -1;
    int down = -1, up = -1;
};

struct Round {
    std::vector<std::vector<float>> ms;  // by caller
    int completed = 0;
    double wall_s = 0, host_cores = 0, door_cores = 0, driver_cores = 0;
    std::string load;
};

int read_all(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return 1;
}

// Waits for byte `what` from every driver; 0 when one fails.
int hear_all(std::vector<Driver>& drivers, char what) {
    for (Driver& d : drivers) {
        char c = 0;
        if (!read_all(d.up, &c, 1) || c != what) return 0;
    }
    return 1;
}

void tell_all(std::vector<Driver>& drivers, char what) {
    for (Driver& d : drivers)
        if (write(d.down, &what, 1) != 1) {
        }
}

uint64_t doors_ns(pid_t host) {
    uint64_t ns = 0;
    for (pid_t door : bench::doors_of(host))
        ns += bench::cpu_ns(door);
    return ns;
}

uint64_t drivers_ns(const std::vector<Driver>& drivers) {
    uint64_t ns = 0;
    for (const Driver& d : drivers)
        ns += bench::cpu_ns(d.pid);
    return ns;
}

std::vector<Driver> start_drivers(const Settings& s, int port, int first, int callers,
                                  int processes) {
    std::vector<Driver> drivers;
    int in_flight = std::max(1, (kSignUpsInFlight + processes - 1) / processes);
    for (int p = 0; p < processes; p++) {
        int from = first + callers * p / processes, to = first + callers * (p + 1) / processes;
        int down[2], up[2];
        if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) abort();
        pid_t pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            for (const Driver& d : drivers) {
                close(d.down);
                close(d.up);
            }
            drive(port, from, to - from, s.think_ms, in_flight, down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        drivers.push_back(Driver{pid, down[1], up[0]});
    }
    return drivers;
}

// Runs `callers` callers from index `first`; with `measure`, the
// processor times of the visits. 0 when a driver process failed.
int run_callers(const Settings& s, bench::ServeProcess& server, int first, int callers,
                int processes, Round& r) {
    std::vector<Driver> drivers = start_drivers(s, server.port(), first, callers, processes);
    int ok = hear_all(drivers, 'R');
    uint64_t host0 = bench::process_cpu_ns(server.pid()), doors0 = doors_ns(server.pid()),
             drivers0 = drivers_ns(drivers);
    auto t0 = Clock::now();
    tell_all(drivers, 'G');
    ok = ok && hear_all(drivers, 'D');
    r.wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    r.host_cores = (bench::process_cpu_ns(server.pid()) - host0) / 1e9 / r.wall_s;
    r.door_cores = (doors_ns(server.pid()) - doors0) / 1e9 / r.wall_s;
    r.driver_cores = (drivers_ns(drivers) - drivers0) / 1e9 / r.wall_s;
    tell_all(drivers, 'L');
    r.ms.assign(static_cast<size_t>(callers), {});
    for (Driver& d : drivers) {
        int32_t head[3];
        while (read_all(d.up, head, sizeof head)) {
            std::vector<float> v(static_cast<size_t>(head[2]));
            if (!read_all(d.up, v.data(), v.size() * sizeof(float))) break;
            r.ms[static_cast<size_t>(head[0] - first)] = std::move(v);
            r.completed += head[1];
        }
        close(d.up);
        close(d.down);
        int status = 0;
        waitpid(d.pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

std::vector<double> pooled(const std::vector<std::vector<float>>& ms, int kind = -1) {
    std::vector<double> all;
    size_t kinds = bench::visit_script().size();
    for (const auto& v : ms)
        for (size_t i = 0; i < v.size(); i++)
            if (kind < 0 || i % kinds == static_cast<size_t>(kind)) all.push_back(v[i]);
    return all;
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    size_t commands = 0;
};

Figures figures(const std::vector<std::vector<float>>& ms) {
    std::vector<double> all = pooled(ms);
    Figures f;
    f.p50 = bench::percentile(all, 50);
    f.p99 = bench::percentile(all, 99);
    f.max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    f.commands = all.size();
    return f;
}

// One round on a fresh game directory with the host of `build`: the lone
// caller, then the crowd.
int play_round(const Settings& s, const std::string& build, Round& crowd, Round& alone) {
    setenv("SKYRAID_BUILD_DIR", build.c_str(), 1);
    TempGameDir dir;
    bench::ServeProcess server;
    server.cpus = s.server_cpus;
    if (!server.start(dir, {"--nodes", std::to_string(s.callers + 1)})) return 0;
    crowd.load = bench::load_average();
    int ok = run_callers(s, server, s.callers, 1, 1, alone) && alone.completed == 1;
    int processes = s.processes > 0 ? s.processes : std::clamp(s.callers / 125, 1, 8);
    ok = run_callers(s, server, 0, s.callers, processes, crowd) && ok;
    crowd.load += " -> " + bench::load_average();
    if (server.stop() != 0) ok = 0;
    if (!ok && getenv("SKYRAID_BENCH_LOG") != nullptr) fputs(server.log().c_str(), stderr);
    return ok;
}

int parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--callers")
            s.callers = atoi(v.c_str());
        else if (k == "--think")
            s.think_ms = atoi(v.c_str());
        else if (k == "--pairs")
            s.pairs = atoi(v.c_str());
        else if (k == "--processes")
            s.processes = atoi(v.c_str());
        else if (k == "--baseline")
            s.baseline = v;
        else if (k == "--server-cpus")
            s.server_cpus = v;
        else if (k == "--driver-cpus")
            s.driver_cpus = v;
        else
            return 0;
    }
    return argc % 2 == 1 && s.callers > 0 && s.callers <= 60000 && s.pairs > 0;
}

void print_round(int number, const char* side, const Round& crowd, const Round& alone,
                 int callers) {
    Figures f = figures(crowd.ms), a = figures(alone.ms);
    printf(
        "round %d %s: p50 %.2f ms, p99 %.2f ms, max %.1f ms, %zu commands; host %.2f cores, "
        "doors %.2f, driver %.2f over %.1f s; %d/%d visits; alone p50 %.2f ms, p99 %.2f ms; "
        "load %s\n",
        number, side, f.p50, f.p99, f.max, f.commands, crowd.host_cores, crowd.door_cores,
        crowd.driver_cores, crowd.wall_s, crowd.completed, callers, a.p50, a.p99,
        crowd.load.c_str());
    fflush(stdout);
}

double median(std::vector<double> v) {
    return bench::percentile(std::move(v), 50);
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse(argc, argv, s)) {
        fprintf(stderr,
                "usage: bench_crowd [--callers N] [--think MS] [--pairs N] [--processes N] "
                "[--baseline BUILD_DIR] [--server-cpus LIST] [--driver-cpus LIST]\n");
        return 2;
    }
    if (!s.driver_cpus.empty() && !bench::pin_to_cpus(s.driver_cpus)) {
        fprintf(stderr, "bench_crowd: cannot pin the driver to %s\n", s.driver_cpus.c_str());
        return 2;
    }
    std::string subject = program_path("skyhost");
    subject = subject.substr(0, subject.size() - std::string("/skyhost/skyhost").size());
    printf("bench_crowd: %s, %d callers x %d commands, think %d ms, %d %s; server on cpus %s\n",
           bench::machine().c_str(), s.callers, kCommands, s.think_ms, s.pairs,
           s.baseline.empty() ? "rounds" : "pairs (A: baseline, B: this build)",
           s.server_cpus.empty() ? "all" : s.server_cpus.c_str());
    printf("  A: %s\n  B: %s\n", s.baseline.empty() ? "(none)" : s.baseline.c_str(),
           subject.c_str());
    std::vector<std::vector<std::vector<float>>> b_ms;
    std::vector<double> p50[2], p99[2], host[2];
    bool every_visit = true;
    for (int pair = 0; pair < s.pairs; pair++) {
        for (int side = s.baseline.empty() ? 1 : 0; side < 2; side++) {
            Round crowd, alone;
            int ok = play_round(s, side ? subject : s.baseline, crowd, alone);
            print_round(pair + 1, side ? "B" : "A", crowd, alone, s.callers);
            if (!ok)
                fprintf(stderr, "round %d %s: the server or a driver failed\n", pair + 1,
                        side ? "B" : "A");
            Figures f = figures(crowd.ms);
            p50[side].push_back(f.p50);
            p99[side].push_back(f.p99);
            host[side].push_back(crowd.host_cores);
            if (side == 1) {
                every_visit = every_visit && ok && crowd.completed == s.callers &&
                              f.commands == static_cast<size_t>(s.callers) * kCommands;
                b_ms.push_back(crowd.ms);
            }
        }
    }
    std::vector<std::vector<float>> all_b;
    for (const auto& r : b_ms)
        all_b.insert(all_b.end(), r.begin(), r.end());
    printf("this build's rounds pooled, by command:\n");
    for (size_t k = 0; k < bench::visit_script().size(); k++) {
        std::vector<double> one = pooled(all_b, static_cast<int>(k));
        printf("  %-10s p50 %.2f ms, p99 %.2f ms\n", bench::visit_script()[k].c_str(),
               bench::percentile(one, 50), bench::percentile(one, 99));
    }
    if (!s.baseline.empty())
        printf("A (baseline): median p50 %.2f ms, p99 %.2f ms, host %.2f cores\n", median(p50[0]),
               median(p99[0]), median(host[0]));
    double worst_p99 = *std::max_element(p99[1].begin(), p99[1].end());
    double worst_p50 = *std::max_element(p50[1].begin(), p50[1].end());
    double worst_host = *std::max_element(host[1].begin(), host[1].end());
    printf(
        "B (this build): median p50 %.2f ms, p99 %.2f ms, host %.2f cores; worst round: p50 "
        "%.2f, p99 %.2f, host %.2f\n",
        median(p50[1]), median(p99[1]), median(host[1]), worst_p50, worst_p99, worst_host);
    printf("  every visit completes: %s\n", every_visit ? "met" : "MISSED");
    printf("  p99 < 20 ms in every round: %s\n", worst_p99 < 20 ? "met" : "MISSED");
    printf("  p50 < 2 ms in every round: %s\n", worst_p50 < 2 ? "met" : "MISSED");
    printf("  host < 1 core in every round: %s\n", worst_host < 1 ? "met" : "MISSED");
    return 0;
}
