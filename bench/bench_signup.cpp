// An honest caller's sign-up while a crowd of sources signs up over and
// over. Each round on a fresh game directory:
//
// - quiet: HONEST sign-ups one after another, each from an address of its
//   own, each timed from the Enter of the repeated password to the
//   "Your account is ready" line (one password hashed, at once);
// - flood: SOURCES sources (127.4.x.y) sign up as fast as the server lets
//   them, a thread each: connect, sign up a fresh name, hang up at the
//   welcome, again (a refused connection waits a second);
// - after WARM_UP seconds of it, HONEST more sign-ups timed the same way.
//
// The target: the flood's median at most twice the quiet median. With
// --baseline BUILD_DIR the rounds alternate with BUILD_DIR's host (A B A B
// ...); A runs with its own settings, B with the sign-up budgets opened
// (--signups-per-hour 100000 --signups-per-source 100000), so that both
// hashers are kept as busy as A's and what B's figure shows is the
// queueing of the hashing alone. Then one round of B with the sign-up
// budgets a sysop runs (3 a source and 60 in all an hour): how many
// accounts the flood made, and what the honest callers saw.
//
//   bench_signup [--baseline BUILD_DIR] [--pairs N] [--sources N] [--honest N]
//                [--warm-up SECONDS]      (defaults: none, 2, 200, 10, 10)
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

constexpr const char* kPassword = "flood-password";
constexpr const char* kReady = "Your account is ready.";

struct Settings {
    std::string baseline;
    int pairs = 2;
    int sources = 200;
    int honest = 10;
    int warm_up_s = 10;
};

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// One sign-up of `name` from `source`: the milliseconds from the Enter of
// the repeated password to the welcome, -1 when there was none (and in
// `said` what came instead).
double sign_up(int port, const std::string& source, const std::string& name, int timeout_ms,
               std::string* said = nullptr) {
    bench::TelnetClient c(port, source);
    if (c.wait_for("Enter your name: ", timeout_ms).empty()) return -1;
    c.line(name);
    // The question, or a refusal and the name again.
    std::string got;
    auto asked = Clock::now();
    while (!ends_with(got, "(Y/N) ") && !ends_with(got, "Enter your name: ")) {
        int left = timeout_ms - static_cast<int>(ms_between(asked, Clock::now()));
        std::string part = left > 0 ? c.wait_for(" ", left) : "";
        if (part.empty()) return -1;
        got += part;
    }
    if (got.find("Create it?") == std::string::npos) {
        if (said) *said = got;
        return -1;
    }
    c.send("y");
    if (c.wait_for("Choose a password: ", timeout_ms).empty()) return -1;
    c.line(kPassword);
    if (c.wait_for("Repeat the password: ", timeout_ms).empty()) return -1;
    auto t0 = Clock::now();
    c.line(kPassword);
    got = c.wait_for(kReady, timeout_ms);
    if (got.empty()) return -1;
    return ms_between(t0, c.arrival());
}

struct Flood {
    std::atomic<bool> stop{false};
    std::atomic<int> made{0}, refused{0};
    std::vector<std::thread> threads;
};

void flood_source(Flood& f, int port, int source) {
    std::string from =
        "127.4." + std::to_string(source / 250) + "." + std::to_string(source % 250 + 1);
    for (int n = 0; !f.stop.load(); n++) {
        std::string name = "F" + std::to_string(source) + "x" + std::to_string(n);
        if (sign_up(port, from, name, 15000) >= 0) {
            f.made++;
        } else {
            f.refused++;
            for (int i = 0; i < 10 && !f.stop.load(); i++)
                usleep(100 * 1000);
        }
    }
}

struct Round {
    std::vector<double> quiet, flooded;
    int honest_refused = 0;
    std::string refusal;  // what a refused honest caller was told
    int made = 0, refused = 0;
    double flood_s = 0;
    bool ok = true;
};

// HONEST sign-ups in turn, each from an address of its own.
void honest(const Settings& s, int port, int first, std::vector<double>& ms, Round& r) {
    for (int i = 0; i < s.honest; i++) {
        std::string from = "127.5." + std::to_string((first + i) / 250) + "." +
                           std::to_string((first + i) % 250 + 1);
        std::string said;
        double t = sign_up(port, from, "Honest" + std::to_string(first + i), 60000, &said);
        if (t >= 0) {
            ms.push_back(t);
        } else {
            r.honest_refused++;
            size_t end = said.rfind("\r\nEnter your name");
            if (r.refusal.empty() && end != std::string::npos) r.refusal = said.substr(0, end);
        }
    }
}

int play_round(const Settings& s, const std::string& build, const std::vector<std::string>& extra,
               Round& r) {
    setenv("SKYRAID_BUILD_DIR", build.c_str(), 1);
    TempGameDir dir;
    bench::ServeProcess server;
    std::vector<std::string> args = {"--nodes", "1000"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!server.start(dir, args)) return 0;
    honest(s, server.port(), 0, r.quiet, r);
    Flood f;
    auto t0 = Clock::now();
    for (int i = 0; i < s.sources; i++)
        f.threads.emplace_back(flood_source, std::ref(f), server.port(), i);
    sleep(static_cast<unsigned>(s.warm_up_s));
    honest(s, server.port(), 1000, r.flooded, r);
    f.stop = true;
    for (std::thread& t : f.threads)
        t.join();
    r.flood_s = ms_between(t0, Clock::now()) / 1000;
    r.made = f.made;
    r.refused = f.refused;
    r.ok = server.stop() == 0;
    return 1;
}

double median(std::vector<double> v) {
    return v.empty() ? -1 : bench::percentile(std::move(v), 50);
}

void print_round(const char* side, int number, const Round& r) {
    printf(
        "round %d %s: quiet median %.1f ms (max %.1f), flooded median %.1f ms (max %.1f), ratio "
        "%.2f; %d honest refused; the flood made %d accounts in %.0f s (%.1f/s), %d tries "
        "refused%s%s; load %s\n",
        number, side, median(r.quiet),
        r.quiet.empty() ? -1 : *std::max_element(r.quiet.begin(), r.quiet.end()), median(r.flooded),
        r.flooded.empty() ? -1 : *std::max_element(r.flooded.begin(), r.flooded.end()),
        median(r.flooded) / median(r.quiet), r.honest_refused, r.made, r.flood_s,
        r.made / r.flood_s, r.refused,
        r.refusal.empty() ? "" : "; the honest were told: ", r.refusal.c_str(),
        bench::load_average().c_str());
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
        else if (k == "--honest")
            s.honest = atoi(v.c_str());
        else if (k == "--warm-up")
            s.warm_up_s = atoi(v.c_str());
        else
            return 0;
    }
    return argc % 2 == 1 && s.pairs > 0 && s.sources > 0 && s.sources <= 60000 && s.honest > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse(argc, argv, s)) {
        fprintf(stderr,
                "usage: bench_signup [--baseline BUILD_DIR] [--pairs N] [--sources N] "
                "[--honest N] [--warm-up SECONDS]\n");
        return 2;
    }
    std::string subject = bench::this_build();
    printf("bench_signup: %s, %d sources flooding, %d honest sign-ups each way, %d %s\n",
           bench::machine().c_str(), s.sources, s.honest, s.pairs,
           s.baseline.empty() ? "rounds" : "pairs (A: baseline, B: this build)");
    printf("  A: %s\n  B: %s\n", s.baseline.empty() ? "(none)" : s.baseline.c_str(),
           subject.c_str());
    const std::vector<std::string> opened = {"--signups-per-hour", "100000", "--signups-per-source",
                                             "100000"};
    std::vector<double> ratios[2];
    bool ok = true;
    for (int pair = 1; pair <= s.pairs; pair++) {
        for (int side = s.baseline.empty() ? 1 : 0; side < 2; side++) {
            Round r;
            if (!play_round(s, side ? subject : s.baseline,
                            side ? opened : std::vector<std::string>{}, r)) {
                fprintf(stderr, "round %d: the server did not start\n", pair);
                return 1;
            }
            print_round(side ? "B" : "A", pair, r);
            ratios[side].push_back(median(r.flooded) / median(r.quiet));
            ok = ok && r.ok;
        }
    }
    Round sysop;
    if (!play_round(s, subject, {"--signups-per-hour", "60", "--signups-per-source", "3"}, sysop))
        return 1;
    print_round("B, the sysop's sign-up budgets", s.pairs + 1, sysop);
    double worst = *std::max_element(ratios[1].begin(), ratios[1].end());
    char figure[160], baseline[160], verdict[200];
    snprintf(figure, sizeof figure, "flooded/quiet median %.2f x (worst round)", worst);
    snprintf(baseline, sizeof baseline, "A: %.2f x (median of its rounds)",
             ratios[0].empty() ? -1.0 : median(ratios[0]));
    snprintf(verdict, sizeof verdict, "target <= 2 x in every round: %s",
             worst <= 2 ? "met" : "MISSED");
    bench::report("an honest sign-up during a flood of sign-ups", figure, baseline, verdict);
    snprintf(figure, sizeof figure, "the flood made %d accounts in %.0f s", sysop.made,
             sysop.flood_s);
    int in_all = sysop.made + static_cast<int>(sysop.quiet.size() + sysop.flooded.size());
    snprintf(verdict, sizeof verdict,
             "with the honest callers' %d, %d in all; target: at most 60 in the hour: %s",
             in_all - sysop.made, in_all, in_all <= 60 ? "met" : "MISSED");
    bench::report("the sysop's budgets", figure, "(none)", verdict);
    return ok ? 0 : 1;
}
