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
//
//     bench_serve [CALLERS [THINK_MS [WEB]]]     (default 200 callers, 0 ms, 0)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

template <class Client>
int leave(Client& c) {
    c.line("QUIT");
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
}  // namespace

int main(int argc, char** argv) {
    int callers = argc > 1 ? atoi(argv[1]) : 200;
    int think_ms = argc > 2 ? atoi(argv[2]) : 0;
    int web = argc > 3 ? atoi(argv[3]) : 0;
    printf("bench_serve: %s, %d callers (%d of them WebSocket) x %d commands, think %d ms\n",
           bench::machine().c_str(), callers, web, kCommands, think_ms);
    TempGameDir dir;
    bench::ServeProcess server;
    std::vector<std::string> options = {"--nodes", std::to_string(callers + 1), "--per-minute",
                                        "100000"};
    if (web > 0) options.insert(options.end(), {"--web", "127.0.0.1:0"});
    if (!server.start(dir, options)) return 1;

    // The baseline: one caller alone.
    std::vector<double> alone_ms;
    {
        bench::TelnetClient c(server.port());
        if (!bench::sign_up_and_enlist(c, "Lonely", "Solo") ||
            !play_visit(c, alone_ms, think_ms, 1) || !leave(c))
            return 1;
    }

    Gate ready, done;
    std::vector<std::vector<double>> ms(static_cast<size_t>(callers));
    std::atomic<int> completed{0}, enlisted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; i++) {
        auto caller = [&, i](auto& c) {
            int ok = bench::sign_up_and_enlist(c, "Caller" + std::to_string(i),
                                               bench::crowd_call_sign(i), 180000);
            if (ok)
                enlisted++;
            else if (getenv("SKYRAID_BENCH_LOG") != nullptr)
                fprintf(stderr, "caller %d failed\n", i);
            ready.arrived++;
            ready.wait_open();
            ok = ok &&
                 play_visit(c, ms[static_cast<size_t>(i)], think_ms, static_cast<unsigned>(i + 2));
            done.arrived++;
            done.wait_open();
            if (ok && leave(c)) completed++;
        };
        threads.emplace_back([&, i, caller] {
            if (i < web) {
                WebSocketClient c(server.web_port(), "", bench::caller_address(i));
                caller(c);
            } else {
                bench::TelnetClient c(server.port(), bench::caller_address(i));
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
    double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    uint64_t cpu_ns = host_and_doors_ns(server.pid()) - cpu_before;
    uint64_t host_ns = bench::process_cpu_ns(server.pid()) - host_before;
    done.open = true;
    for (std::thread& t : threads)
        t.join();
    server.stop();

    std::vector<double> all;
    for (const auto& v : ms)
        all.insert(all.end(), v.begin(), v.end());
    for (size_t k = 0; k < kScript.size(); k++) {
        std::vector<double> one;
        for (const auto& v : ms)
            for (size_t i = k; i < v.size(); i += kScript.size())
                one.push_back(v[i]);
        printf("  %-10s p50 %.2f ms, p99 %.2f ms\n", kScript[k].c_str(), bench::percentile(one, 50),
               bench::percentile(one, 99));
    }
    if (web > 0) {
        std::vector<double> by[2];
        for (size_t i = 0; i < ms.size(); i++)
            by[i < static_cast<size_t>(web)].insert(by[i < static_cast<size_t>(web)].end(),
                                                    ms[i].begin(), ms[i].end());
        printf("  %-10s p50 %.2f ms, p99 %.2f ms\n", "WebSocket", bench::percentile(by[1], 50),
               bench::percentile(by[1], 99));
        printf("  %-10s p50 %.2f ms, p99 %.2f ms\n", "telnet", bench::percentile(by[0], 50),
               bench::percentile(by[0], 99));
    }
    double p99 = bench::percentile(all, 99);
    char figure[192], baseline[96], verdict[128];
    snprintf(figure, sizeof figure,
             "p50 %.2f ms, p99 %.2f ms, %zu commands; CPU %.2f cores (host %.2f) over %.1f s; "
             "%d/%d visits",
             bench::percentile(all, 50), p99, all.size(), cpu_ns / 1e6 / wall_ms,
             host_ns / 1e6 / wall_ms, wall_ms / 1000, completed.load(), callers);
    snprintf(baseline, sizeof baseline, "alone: p50 %.2f ms, p99 %.2f ms",
             bench::percentile(alone_ms, 50), bench::percentile(alone_ms, 99));
    bool met = p99 < 20 && completed.load() == callers &&
               all.size() == static_cast<size_t>(callers) * kCommands;
    snprintf(verdict, sizeof verdict, "target p99 < 20 ms, every visit completes: %s",
             met ? "met" : "MISSED");
    bench::report("serve with many callers", figure, baseline, verdict);
    if (enlisted.load() != callers)
        fprintf(stderr, "%d callers never reached the prompt\n", callers - enlisted.load());
    if (getenv("SKYRAID_BENCH_LOG") != nullptr) fputs(server.log().c_str(), stderr);
    return 0;
}
