// What a login costs skyhost serve. A password is hashed (sign-up) or
// checked (login) with Argon2id in one of the server's two hasher
// processes, 64 MiB a hash on purpose; the server itself never holds that
// memory.
//
// One caller at a time: ROUNDS sign-ups, then ROUNDS logins of the same
// accounts, each timed from the Enter of the password (the repeated one
// for a sign-up) to the next text (the call sign question, the command
// prompt), beside the processor time the hashers spent on it. Then BURST
// callers sign up at once, each from an address of its own: every one of
// them is served, the hashers' peak stays what one hash each costs (the
// number of hashers is fixed, not one per login), and the last one waits
// its turn. Memory is VmHWM (the peak resident set) from /proc.
//
//     bench_login [ROUNDS] [BURST]     (default 10 and 20)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<pid_t> hashers_of(pid_t server) {
    return bench::children_named(server, "skyhost-hasher");
}

uint64_t hashers_ns(pid_t server) {
    uint64_t ns = 0;
    for (pid_t h : hashers_of(server))
        ns += bench::cpu_ns(h);
    return ns;
}

long hashers_hwm_kb(pid_t server) {
    long kb = 0;
    for (pid_t h : hashers_of(server))
        kb += bench::status_kb(h, "VmHWM");
    return kb;
}

std::string name_of(int i) {
    return "Caller" + std::to_string(i);
}

struct Timed {
    std::vector<double> wall_ms, hash_ms;
};

// Signs caller i up (or logs it in) and leaves at the first prompt after
// the password; 0 when a step does not come.
int visit(bench::ServeProcess& server, int i, bool sign_up, Timed& t) {
    bench::TelnetClient c(server.port(), bench::caller_address(i));
    const std::string name = name_of(i), password = name + "-secret";
    if (c.wait_for("Enter your name: ").empty()) return 0;
    c.line(name);
    if (sign_up) {
        if (c.wait_for("Create it? (Y/N) ").empty()) return 0;
        c.send("y");
        if (c.wait_for("Choose a password: ").empty()) return 0;
        c.line(password);
        if (c.wait_for("Repeat the password: ").empty()) return 0;
    } else if (c.wait_for("Password: ").empty()) {
        return 0;
    }
    uint64_t ns0 = hashers_ns(server.pid());
    auto t0 = Clock::now();
    c.line(password);
    const std::string next = sign_up ? "Please enter your call sign > " : bench::colour_prompt();
    if (c.wait_for(next, 30000).empty()) return 0;
    t.wall_ms.push_back(ms_since(t0));
    t.hash_ms.push_back(static_cast<double>(hashers_ns(server.pid()) - ns0) / 1e6);
    if (sign_up) {
        c.line(bench::crowd_call_sign(i));
        for (int q = 0; q < 4; q++) {
            if (c.wait_for("> ").empty()) return 0;
            c.line("Quip");
        }
        if (c.wait_for(bench::colour_prompt()).empty()) return 0;
    }
    c.line("QUIT");
    if (c.wait_for("Play again? (Y/N) ").empty()) return 0;
    c.send("n");
    return c.closed_by_server(15000);
}

std::string median_max(const std::vector<double>& v) {
    char text[96];
    snprintf(text, sizeof text, "median %.1f ms, max %.1f ms (%zu)", bench::percentile(v, 50),
             bench::percentile(v, 100), v.size());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 10;
    int burst = argc > 2 ? atoi(argv[2]) : 20;
    if (rounds < 1 || burst < 1) {
        fprintf(stderr, "usage: bench_login [ROUNDS] [BURST]\n");
        return 2;
    }
    printf("bench_login: %s, %d rounds, a burst of %d; load %s\n", bench::machine().c_str(), rounds,
           burst, bench::load_average().c_str());
    TempGameDir dir;
    bench::allow_every_visit(dir);
    bench::ServeProcess server;
    if (!server.start(dir, {"--nodes", std::to_string(burst + 1)})) return 1;
    long server_start_kb = bench::status_kb(server.pid(), "VmHWM");
    long hashers_start_kb = hashers_hwm_kb(server.pid());
    size_t hashers = hashers_of(server.pid()).size();

    Timed signups, logins;
    int failed = 0;
    for (int i = 0; i < rounds; i++)
        failed += !visit(server, i, true, signups);
    for (int i = 0; i < rounds; i++)
        failed += !visit(server, i, false, logins);
    long hashers_one_kb = hashers_hwm_kb(server.pid());

    Timed crowd;
    std::vector<std::thread> threads;
    std::vector<Timed> each(static_cast<size_t>(burst));
    std::vector<int> ok(static_cast<size_t>(burst), 0);
    for (int i = 0; i < burst; i++)
        threads.emplace_back([&, i] {
            ok[static_cast<size_t>(i)] =
                visit(server, rounds + i, true, each[static_cast<size_t>(i)]);
        });
    for (std::thread& t : threads)
        t.join();
    int served = 0;
    for (int i = 0; i < burst; i++) {
        served += ok[static_cast<size_t>(i)];
        const Timed& e = each[static_cast<size_t>(i)];
        crowd.wall_ms.insert(crowd.wall_ms.end(), e.wall_ms.begin(), e.wall_ms.end());
    }
    long hashers_burst_kb = hashers_hwm_kb(server.pid());
    long server_kb = bench::status_kb(server.pid(), "VmHWM");
    int status = server.stop();

    printf("hashers: %zu processes; VmHWM at start %ld kB in all\n", hashers, hashers_start_kb);
    bench::report("sign-up, password to next text", median_max(signups.wall_ms), "(none)",
                  "hashing " + median_max(signups.hash_ms) + " of hasher processor time");
    bench::report("login, password to prompt", median_max(logins.wall_ms), "(none)",
                  "checking " + median_max(logins.hash_ms) + " of hasher processor time");
    char figure[96], verdict[160];
    snprintf(figure, sizeof figure, "hashers' VmHWM %ld kB in all", hashers_burst_kb);
    bool capped = hashers == 2 && hashers_burst_kb <= hashers_one_kb + hashers_one_kb / 20;
    snprintf(verdict, sizeof verdict,
             "after one at a time %ld kB; %d/%d served; target: no more hashers and no more "
             "memory than one at a time (+5 %%): %s",
             hashers_one_kb, served, burst, capped && served == burst ? "met" : "MISSED");
    bench::report("burst of sign-ups at once", figure, "one at a time", verdict);
    snprintf(figure, sizeof figure, "%s", median_max(crowd.wall_ms).c_str());
    bench::report("burst, password to next text", figure, "one at a time",
                  median_max(signups.wall_ms));
    printf("server VmHWM %ld kB at start, %ld kB at the end (the hashing is never in it)\n",
           server_start_kb, server_kb);
    if (failed > 0 || status != 0) {
        fprintf(stderr, "bench_login: %d visits failed, server exit %d\n", failed, status);
        return 1;
    }
    return 0;
}
