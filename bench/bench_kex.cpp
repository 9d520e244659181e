// A telnet caller's echo at the command prompt while SSH clients spend the
// server's processor on key exchanges. Each round on a fresh game
// directory, with a sysop's settings and --nodes 64:
//
// - quiet: a pilot at the command prompt types a key and erases it, ECHOES
//   times, 20 ms apart; each key is timed to its echo (the host's line
//   editor, so the loop's own latency);
// - then, from SOURCES sources (127.6.x.y) at once, a thread each, key
//   exchanges over and over as fast as the server takes them, each client
//   asking for the costliest the server may offer
//   (diffie-hellman-group16-sha512, else diffie-hellman-group14-sha256,
//   with the RSA host key), ending each connection once it is done; and
//   REKEYERS clients that re-key after every 16 bytes: half of them log in
//   as the new-user name and type in the dialogue, half sign up and enlist
//   and type in the game; each begins again when it is ended;
// - after WARM_UP seconds, the same echoes for SECONDS seconds.
//
// The target: the echo's p99 during the flood under 20 ms. With --baseline
// BUILD_DIR the rounds alternate with BUILD_DIR's host (A B A B ...).
//
//   bench_kex [--baseline BUILD_DIR] [--pairs N] [--sources N] [--rekeyers N]
//             [--seconds N] [--warm-up N]     (defaults: none, 2, 300, 8, 20, 5)
#include <libssh/libssh.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

namespace {

using bench::Clock;

struct Settings {
    std::string baseline;
    int pairs = 2;
    int sources = 300;
    int rekeyers = 8;
    int seconds = 20;
    int warm_up_s = 5;
};

struct Flood {
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0}, refused{0}, rekeyer_runs{0}, rekeyer_keys{0};
    std::vector<std::thread> threads;
};

void pause_unless_stopped(Flood& f, int ms) {
    for (int i = 0; i < ms / 50 && !f.stop.load(); i++)
        usleep(50 * 1000);
}

// A client asking for the costliest exchange the server may offer.
void costly(bench::SshClient& c) {
    long timeout = 10;
    ssh_options_set(c.session(), SSH_OPTIONS_KEY_EXCHANGE,
                    "diffie-hellman-group16-sha512,diffie-hellman-group14-sha256");
    ssh_options_set(c.session(), SSH_OPTIONS_HOSTKEYS, "rsa-sha2-512,rsa-sha2-256");
    ssh_options_set(c.session(), SSH_OPTIONS_TIMEOUT, &timeout);
}

std::string address(int net, int i) {
    return "127." + std::to_string(net) + "." + std::to_string(i / 250) + "." +
           std::to_string(i % 250 + 1);
}

void exchanges(Flood& f, int port, int source) {
    while (!f.stop.load()) {
        bench::SshClient c(port, "nobody", address(6, source));
        costly(c);
        if (c.connect()) {
            f.exchanges++;
        } else {
            f.refused++;
            pause_unless_stopped(f, 1000);
        }
    }
}

// Re-keys after every 16 bytes, in the dialogue (`in_game` false) or in
// the game, typing a key every 20 ms until it is ended.
void rekeyer(Flood& f, int port, int i, bool in_game) {
    for (int run = 0; !f.stop.load(); run++) {
        bench::SshClient c(port, "new", address(7, i));
        costly(c);
        uint64_t every = 16;
        ssh_options_set(c.session(), SSH_OPTIONS_REKEY_DATA, &every);
        f.rekeyer_runs++;
        bool ready = c.connect() && c.authenticate("") && c.open_shell() &&
                     !c.wait_for("Enter your name: ", 5000).empty();
        if (ready && in_game)
            ready = bench::sign_up_and_enlist(
                c, "Rekey" + std::to_string(i) + "r" + std::to_string(run),
                bench::crowd_call_sign(i * 1000 + run), 5000);
        if (!ready) {
            pause_unless_stopped(f, 1000);
            continue;
        }
        while (!f.stop.load() && !c.closed_by_server(20)) {
            c.send("k");
            f.rekeyer_keys++;
        }
    }
}

double us(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// A key and its erasure; the key's echo timed.
int echo_round(bench::TelnetClient& c, std::vector<double>& took) {
    auto t0 = Clock::now();
    c.send("S");
    if (c.wait_for("S", 10000).empty()) return 0;
    took.push_back(us(t0, c.arrival()) / 1000);
    c.send("\x7f");
    return !c.wait_for("\b \b", 10000).empty();
}

int echoes_for(bench::TelnetClient& c, int seconds, std::vector<double>& took) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        if (!echo_round(c, took)) return 0;
        usleep(20 * 1000);
    }
    return 1;
}

struct Round {
    std::vector<double> quiet, flooded;
    int exchanges = 0, refused = 0, rekeyer_runs = 0, rekeyer_keys = 0;
    double host_cores = 0, seconds = 0;
    bool ok = false;
};

int play_round(const Settings& s, const std::string& build, Round& r) {
    setenv("SKYRAID_BUILD_DIR", build.c_str(), 1);
    TempGameDir dir;
    bench::ServeProcess server;
    if (!server.start(dir, {"--ssh", "127.0.0.1:0", "--nodes", "64"})) return 0;
    bench::TelnetClient player(server.port());
    if (!bench::sign_up_and_enlist(player, "Echo", "Echoer")) return 0;
    if (!echoes_for(player, 4, r.quiet)) return 0;
    Flood f;
    for (int i = 0; i < s.sources; i++)
        f.threads.emplace_back(exchanges, std::ref(f), server.ssh_port(), i);
    for (int i = 0; i < s.rekeyers; i++)
        f.threads.emplace_back(rekeyer, std::ref(f), server.ssh_port(), i, i % 2 == 1);
    sleep(static_cast<unsigned>(s.warm_up_s));
    int exchanges0 = f.exchanges;
    uint64_t cpu0 = bench::process_cpu_ns(server.pid());
    auto t0 = Clock::now();
    r.ok = echoes_for(player, s.seconds, r.flooded);
    r.seconds = us(t0, Clock::now()) / 1e6;
    r.host_cores = (bench::process_cpu_ns(server.pid()) - cpu0) / 1e9 / r.seconds;
    r.exchanges = f.exchanges - exchanges0;
    f.stop = true;
    for (std::thread& t : f.threads)
        t.join();
    r.refused = f.refused;
    r.rekeyer_runs = f.rekeyer_runs;
    r.rekeyer_keys = f.rekeyer_keys;
    player.hang_up();
    r.ok = server.stop() == 0 && r.ok;
    return 1;
}

double pct(const std::vector<double>& v, double p) {
    return v.empty() ? -1 : bench::percentile(v, p);
}

void print_round(int number, const char* side, const Round& r) {
    printf(
        "round %d %s: echo quiet p50 %.2f / p99 %.2f ms; flooded p50 %.2f / p99 %.2f / max %.1f ms "
        "(%zu keys); %.0f key exchanges/s completed (%d refused or failed); re-keyers: %d runs, "
        "%d keys; host %.2f cores; load %s\n",
        number, side, pct(r.quiet, 50), pct(r.quiet, 99), pct(r.flooded, 50), pct(r.flooded, 99),
        r.flooded.empty() ? -1 : *std::max_element(r.flooded.begin(), r.flooded.end()),
        r.flooded.size(), r.exchanges / r.seconds, r.refused, r.rekeyer_runs, r.rekeyer_keys,
        r.host_cores, bench::load_average().c_str());
    fflush(stdout);
}

int parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--baseline")
            s.baseline = v;
        else if (k == "--pairs")
            s.pairs = atoi(v.c_str());
        else if (k == "--sources")
            s.sources = atoi(v.c_str());
        else if (k == "--rekeyers")
            s.rekeyers = atoi(v.c_str());
        else if (k == "--seconds")
            s.seconds = atoi(v.c_str());
        else if (k == "--warm-up")
            s.warm_up_s = atoi(v.c_str());
        else
            return 0;
    }
    return argc % 2 == 1 && s.pairs > 0 && s.sources > 0 && s.sources <= 60000 && s.rekeyers >= 0 &&
           s.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse(argc, argv, s)) {
        fprintf(stderr,
                "usage: bench_kex [--baseline BUILD_DIR] [--pairs N] [--sources N] "
                "[--rekeyers N] [--seconds N] [--warm-up N]\n");
        return 2;
    }
    std::string subject = bench::this_build();
    printf("bench_kex: %s, %d sources exchanging keys, %d re-keyers, %d s measured, %d %s\n",
           bench::machine().c_str(), s.sources, s.rekeyers, s.seconds, s.pairs,
           s.baseline.empty() ? "rounds" : "pairs (A: baseline, B: this build)");
    printf("  A: %s\n  B: %s\n", s.baseline.empty() ? "(none)" : s.baseline.c_str(),
           subject.c_str());
    std::vector<double> p99[2];
    bool ok = true;
    for (int pair = 1; pair <= s.pairs; pair++) {
        for (int side = s.baseline.empty() ? 1 : 0; side < 2; side++) {
            Round r;
            if (!play_round(s, side ? subject : s.baseline, r)) {
                fprintf(stderr, "round %d %s: the server or the pilot failed\n", pair,
                        side ? "B" : "A");
                ok = false;
                continue;
            }
            print_round(pair, side ? "B" : "A", r);
            p99[side].push_back(pct(r.flooded, 99));
            ok = ok && r.ok;
        }
    }
    if (p99[1].empty()) return 1;
    double worst = *std::max_element(p99[1].begin(), p99[1].end());
    char figure[96], baseline[96], verdict[96];
    snprintf(figure, sizeof figure, "echo p99 %.2f ms (worst round)", worst);
    snprintf(baseline, sizeof baseline, "A: p99 %.2f ms (median of its rounds)",
             p99[0].empty() ? -1.0 : bench::percentile(p99[0], 50));
    snprintf(verdict, sizeof verdict, "target p99 < 20 ms in every round: %s",
             worst < 20 ? "met" : "MISSED");
    bench::report("a telnet caller's echo during a flood of key exchanges", figure, baseline,
                  verdict);
    return ok ? 0 : 1;
}
