// skyhost serve with many callers at once over loopback telnet, each
// playing a scripted visit of 50 commands: the latency of every command
// (Enter to the last byte of the next prompt), the processor time of the
// host and every door while the commands run, and whether every visit
// completed. The baseline is the same visit played by one caller alone,
// before the crowd arrives.
//
// THINK_MS is the pause of a caller before each command, drawn evenly
// from half to one and a half times it; 0 sends every command as soon as
// the prompt is back, which turns the crowd into a flood. WEB of the
// callers come in through the web port (a WebSocket client of this
// program), the others over telnet; their figures are also given apart.
// RLOGIN of them (after the WEB ones) come in over RLOGIN as the callers of
// two member BBSes, BA (no secret) and BB (a secret), in turns; the same
// number of callers all over telnet, on a game directory and server of
// their own, is then measured first, as the baseline of that crowd.
//
//     bench_serve [CALLERS [THINK_MS [WEB [RLOGIN]]]]   (default 200 callers, 0 ms, 0, 0)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <type_traits>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

const std::vector<std::string>& kScript = bench::visit_script();
constexpr int kCommands = 50;

// The visit's commands; 1 when every one came back to the prompt.
template <class Client>
int play_visit(Client& c, std::vector<double>& ms, int think_ms, unsigned seed) {
    const std::string prompt = bench::colour_prompt();
    for (int i = 0; i < kCommands; i++) {
        if (think_ms > 0) {
            seed = seed * 1103515245u + 12345u;
            int pause =
                think_ms / 2 + static_cast<int>((seed >> 16) % static_cast<unsigned>(think_ms + 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        auto t0 = Clock::now();
        c.line(kScript[static_cast<size_t>(i) % kScript.size()]);
        if (c.wait_for(prompt).empty()) return 0;
        ms.push_back(std::chrono::duration<double, std::milli>(c.arrival() - t0).count());
    }
    return 1;
}

// QUIT, then "Play again?" (an RLOGIN caller goes back to the BBS at once).
template <class Client>
int leave(Client& c, bool rlogin = false) {
    c.line("QUIT");
    if (rlogin) return c.closed_by_server(15000);
    if (c.wait_for("Play again? (Y/N) ").empty()) return 0;
    c.send("n");
    return c.closed_by_server(15000);
}

// Processor time of the host (all threads) and of every running door.
uint64_t host_and_doors_ns(pid_t host) {
    uint64_t ns = bench::process_cpu_ns(host);
    for (pid_t door : bench::doors_of(host))
        ns += bench::cpu_ns(door);
    return ns;
}

// A barrier for the caller threads and the main thread.
struct Gate {
    std::atomic<int> arrived{0};
    std::atomic<bool> open{false};
    void wait_open() {
        while (!open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

const char* const kMemberSecret = "bench-member-secret";

// Members BA (127.2.0.0/16) and BB (127.3.0.0/16, with a secret), each with
// room for every caller.
int add_members(const TempGameDir& dir, int callers) {
    std::string skyhost = program_path("skyhost"), nodes = std::to_string(callers);
    std::string a = "'" + skyhost + "' bbs '" + dir.path() +
                    "' add BA --from 127.2.0.0/16 --nodes " + nodes + " >/dev/null";
    std::string b = "echo " + std::string(kMemberSecret) + " | '" + skyhost + "' bbs '" +
                    dir.path() + "' add BB --from 127.3.0.0/16 --secret-stdin --nodes " + nodes +
                    " >/dev/null";
    return system(a.c_str()) == 0 && system(b.c_str()) == 0;
}

enum class Kind { telnet, web, rlogin };

struct Crowd {
    std::vector<std::vector<double>> ms;  // by caller
    std::vector<Kind> kind;               // by caller
    std::vector<double> alone_ms;
    int completed = 0, enlisted = 0;
    double wall_ms = 0;
    uint64_t cpu_ns = 0, host_ns = 0;
};

// The caller's own loopback address: telnet and web callers 127.1.x.y, a
// member's callers in the member's network.
std::string address_of(int i, Kind kind) {
    std::string a = bench::caller_address(i);
    if (kind == Kind::rlogin) a.replace(0, 6, i % 2 ? "127.3." : "127.2.");
    return a;
}

// One caller alone, then the crowd at once: `web` WebSocket callers, then
// `rlogin` RLOGIN callers, the rest over telnet.
int run_crowd(Crowd& out, int callers, int think_ms, int web, int rlogin) {
    TempGameDir dir;
    bench::ServeProcess server;
    // A crowd signing up at once waits for the password hashing in turn:
    // the login time is no part of what is measured.
    std::vector<std::string> options = {
        "--nodes", std::to_string(callers + 1), "--per-minute", "100000", "--login-time", "10m"};
    if (web > 0) options.insert(options.end(), {"--web", "127.0.0.1:0"});
    if (rlogin > 0) {
        if (!add_members(dir, callers)) return 0;
        options.insert(options.end(), {"--rlogin", "127.0.0.1:0"});
    }
    if (!server.start(dir, options)) return 0;
    {
        bench::TelnetClient c(server.port());
        if (!bench::sign_up_and_enlist(c, "Lonely", "Solo") ||
            !play_visit(c, out.alone_ms, think_ms, 1) || !leave(c))
            return 0;
    }
    Gate ready, done;
    out.ms.assign(static_cast<size_t>(callers), {});
    for (int i = 0; i < callers; i++)
        out.kind.push_back(i < web ? Kind::web : i < web + rlogin ? Kind::rlogin : Kind::telnet);
    std::atomic<int> completed{0}, enlisted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; i++) {
        Kind kind = out.kind[static_cast<size_t>(i)];
        auto caller = [&, i, kind](auto& c) {
            int ok = 0;
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, bench::TelnetClient>)
                if (kind == Kind::rlogin) ok = bench::enlist(c, bench::crowd_call_sign(i), 180000);
            if (kind != Kind::rlogin)
                ok = bench::sign_up_and_enlist(c, "Caller" + std::to_string(i),
                                               bench::crowd_call_sign(i), 180000);
            if (ok)
                enlisted++;
            else if (getenv("SKYRAID_BENCH_LOG") != nullptr) {
                // A WebSocket's handshake status says whether the web port let it in
                // (503: its admission refused it).
                if constexpr (std::is_same_v<std::decay_t<decltype(c)>, WebSocketClient>)
                    fprintf(stderr, "caller %d failed: status %d\n", i, c.status());
                else
                    fprintf(stderr, "caller %d failed\n", i);
            }
            ready.arrived++;
            ready.wait_open();
            ok = ok && play_visit(c, out.ms[static_cast<size_t>(i)], think_ms,
                                  static_cast<unsigned>(i + 2));
            done.arrived++;
            done.wait_open();
            if (ok && leave(c, kind == Kind::rlogin)) completed++;
        };
        threads.emplace_back([&, i, kind, caller] {
            if (kind == Kind::web) {
                WebSocketClient c(server.web_port(), "", address_of(i, kind));
                caller(c);
            } else if (kind == Kind::rlogin) {
                bench::TelnetClient c(server.rlogin_port(), address_of(i, kind), 0, true);
                bench::rlogin_header(
                    c, i % 2 ? kMemberSecret : "caller",
                    std::string(i % 2 ? "[BB]" : "[BA]") + "Caller" + std::to_string(i));
                caller(c);
            } else {
                bench::TelnetClient c(server.port(), address_of(i, kind));
                caller(c);
            }
        });
    }
    while (ready.arrived.load() < callers)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint64_t cpu_before = host_and_doors_ns(server.pid());
    uint64_t host_before = bench::process_cpu_ns(server.pid());
    auto started = Clock::now();
    ready.open = true;
    while (done.arrived.load() < callers)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    out.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    out.cpu_ns = host_and_doors_ns(server.pid()) - cpu_before;
    out.host_ns = bench::process_cpu_ns(server.pid()) - host_before;
    done.open = true;
    for (std::thread& t : threads)
        t.join();
    server.stop();
    out.completed = completed.load();
    out.enlisted = enlisted.load();
    if (out.enlisted != callers)
        fprintf(stderr, "%d callers never reached the prompt\n", callers - out.enlisted);
    if (getenv("SKYRAID_BENCH_LOG") != nullptr) fputs(server.log().c_str(), stderr);
    return 1;
}

std::vector<double> all_of(const Crowd& c) {
    std::vector<double> all;
    for (const auto& v : c.ms)
        all.insert(all.end(), v.begin(), v.end());
    return all;
}

// Each command's p50 and p99, and each kind of caller's when there are
// several.
void print_details(const Crowd& c) {
    for (size_t k = 0; k < kScript.size(); k++) {
        std::vector<double> one;
        for (const auto& v : c.ms)
            for (size_t i = k; i < v.size(); i += kScript.size())
                one.push_back(v[i]);
        printf("  %-10s p50 %.2f ms, p99 %.2f ms\n", kScript[k].c_str(), bench::percentile(one, 50),
               bench::percentile(one, 99));
    }
    const char* names[] = {"telnet", "WebSocket", "RLOGIN"};
    std::vector<double> by[3];
    for (size_t i = 0; i < c.ms.size(); i++) {
        auto& v = by[static_cast<size_t>(c.kind[i])];
        v.insert(v.end(), c.ms[i].begin(), c.ms[i].end());
    }
    if (by[0].size() == all_of(c).size()) return;
    for (size_t k = 0; k < 3; k++)
        if (!by[k].empty())
            printf("  %-10s p50 %.2f ms, p99 %.2f ms\n", names[k], bench::percentile(by[k], 50),
                   bench::percentile(by[k], 99));
}

std::string crowd_figure(const Crowd& c, int callers) {
    std::vector<double> all = all_of(c);
    char figure[192];
    snprintf(figure, sizeof figure,
             "p50 %.2f ms, p99 %.2f ms, %zu commands; CPU %.2f cores (host %.2f) over %.1f s; "
             "%d/%d visits",
             bench::percentile(all, 50), bench::percentile(all, 99), all.size(),
             c.cpu_ns / 1e6 / c.wall_ms, c.host_ns / 1e6 / c.wall_ms, c.wall_ms / 1000, c.completed,
             callers);
    return figure;
}

bool target_met(const Crowd& c, int callers) {
    std::vector<double> all = all_of(c);
    return bench::percentile(all, 99) < 20 && c.completed == callers &&
           all.size() == static_cast<size_t>(callers) * kCommands;
}
}  // namespace

int main(int argc, char** argv) {
    int callers = argc > 1 ? atoi(argv[1]) : 200;
    int think_ms = argc > 2 ? atoi(argv[2]) : 0;
    int web = argc > 3 ? atoi(argv[3]) : 0;
    int rlogin = argc > 4 ? atoi(argv[4]) : 0;
    if (web < 0 || rlogin < 0 || web + rlogin > callers) {
        fprintf(stderr, "bench_serve: WEB and RLOGIN are callers among CALLERS\n");
        return 1;
    }
    printf(
        "bench_serve: %s, %d callers (%d of them WebSocket, %d RLOGIN) x %d commands, think "
        "%d ms\n",
        bench::machine().c_str(), callers, web, rlogin, kCommands, think_ms);
    Crowd telnet_alone, crowd;
    if (rlogin > 0) {
        if (!run_crowd(telnet_alone, callers, think_ms, 0, 0)) return 1;
        printf(" %d telnet callers alone (the baseline of the crowd):\n", callers);
        print_details(telnet_alone);
        printf(" the crowd:\n");
    }
    if (!run_crowd(crowd, callers, think_ms, web, rlogin)) return 1;
    print_details(crowd);
    std::vector<double> alone = crowd.alone_ms;
    char baseline[256], verdict[128];
    int at = snprintf(baseline, sizeof baseline, "alone: p50 %.2f ms, p99 %.2f ms",
                      bench::percentile(alone, 50), bench::percentile(alone, 99));
    if (rlogin > 0)
        snprintf(baseline + at, sizeof baseline - static_cast<size_t>(at),
                 "; %d telnet callers: %s", callers, crowd_figure(telnet_alone, callers).c_str());
    snprintf(verdict, sizeof verdict, "target p99 < 20 ms, every visit completes: %s",
             target_met(crowd, callers) ? "met" : "MISSED");
    bench::report("serve with many callers", crowd_figure(crowd, callers), baseline, verdict);
    return 0;
}
