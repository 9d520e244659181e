// Memory per extra node: skyhost serve with one caller at the command
// prompt, then with 64, each sum taken over the host's RssAnon and every
// door's RssAnon. The figure is (sum with 64 - sum with 1) / 63; the
// baseline is what the first node costs.
//
//     bench_nodes [NODES]     (default 64)
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/bench_support.h"

namespace {
// One sample in kB: the host's own figure, the sum over its doors, and how many doors went into
// that sum, so that main can tell a complete sample from a short one.
struct Sum {
    long host = 0, doors = 0;
    size_t count = 0;
};

Sum measure(pid_t host) {
    Sum s;
    s.host = bench::status_kb(host, "RssAnon");
    for (pid_t door : bench::doors_of(host)) {
        s.doors += bench::status_kb(door, "RssAnon");
        s.count++;
    }
    return s;
}

// Two letters count in base 26: 27 gives PilotBB and 63 gives PilotCL. Names repeat from 676 on.
std::string call_sign(int i) {
    std::string s = "Pilot";
    s += static_cast<char>('A' + i / 26 % 26);
    s += static_cast<char>('A' + i % 26);
    return s;
}

// Signs up callers from .. to-1 at once, a thread for each, and returns 0 if one of them fails.
// The clients are added to `callers`, which keeps them connected after the return.
int connect_callers(bench::ServeProcess& server, int from, int to,
                    std::vector<std::unique_ptr<bench::TelnetClient>>& callers) {
    std::vector<std::thread> threads;
    std::vector<int> ok(static_cast<size_t>(to - from), 0);
    for (int i = from; i < to; i++) {
        callers.push_back(
            std::make_unique<bench::TelnetClient>(server.port(), bench::caller_address(i)));
        // The thread gets the client's own address, because a later push_back may move the
        // vector's elements while this thread runs.
        bench::TelnetClient* c = callers.back().get();
        threads.emplace_back([c, i, from, &ok] {
            // Each thread writes only its own int in a vector sized beforehand, so no lock is
            // needed.
            ok[static_cast<size_t>(i - from)] =
                bench::sign_up_and_enlist(*c, "Caller" + std::to_string(i), call_sign(i));
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int v : ok)
        if (!v) return 0;
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    int nodes = argc > 1 ? atoi(argv[1]) : 64;
    printf("bench_nodes: %s, %d nodes\n", bench::machine().c_str(), nodes);
    TempGameDir dir;
    bench::ServeProcess server;
    if (!server.start(dir, {"--nodes", std::to_string(nodes + 1), "--per-minute", "100000"}))
        return 1;
    std::vector<std::unique_ptr<bench::TelnetClient>> callers;
    if (!connect_callers(server, 0, 1, callers)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Sum one = measure(server.pid());
    // Caller 0 is still connected, so the numbering goes on from 1.
    if (!connect_callers(server, 1, nodes, callers)) {
        fprintf(stderr, "not every caller reached the prompt\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Sum all = measure(server.pid());
    // A door missing from either sample would falsify the difference.
    if (one.count != 1 || all.count != static_cast<size_t>(nodes)) {
        fprintf(stderr, "found %zu and %zu doors\n", one.count, all.count);
        return 1;
    }
    // The host's growth counts too: from 1000 + 400 kB to 4000 + 16300 kB over 63 extra nodes is
    // 300 kB each, which misses the target.
    double per_node = static_cast<double>((all.host + all.doors) - (one.host + one.doors)) /
                      static_cast<double>(nodes - 1);
    for (auto& c : callers)
        c->hang_up();
    server.stop();

    char figure[128], baseline[96];
    snprintf(figure, sizeof figure, "%.0f kB per extra node (host %ld -> %ld kB, doors %ld kB)",
             per_node, one.host, all.host, all.doors);
    snprintf(baseline, sizeof baseline, "1 node: host %ld kB + door %ld kB", one.host, one.doors);
    bench::report("RssAnon per extra node", figure, baseline,
                  per_node < 300 ? "target < 300 kB: met" : "target < 300 kB: MISSED");
    return 0;
}
