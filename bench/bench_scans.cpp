// The commands that visit every account, inside one process, against a bare
// loop over the same files: LIST, SPY of the last account in directory
// order, FIGHT's search for the last account (the caller's own, so the duel
// is refused and nothing else runs) and a successful robbery with its
// write-back of every account.
//
// The bare loop reads the directory and then, for every account file,
// takes a flock, opens, reads 416 bytes and closes, and releases the lock;
// for the robbery it also writes every record back, in a second locked
// section, the way the game must (a temporary file flushed to the disk
// and renamed over the old one, then the directory flushed). SPY and
// FIGHT pass over the accounts twice (the roster, then the search), so
// they are held against two bare passes.
//
//     bench_scans [--benchmark_...]     SKYRAID_BENCH_ACCOUNTS (default 10000)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "combat/combat.h"
#include "data/globals.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {
int account_count() {
    const char* n = getenv("SKYRAID_BENCH_ACCOUNTS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 10000;
}

struct World {
    TempGameDir dir;
    std::unique_ptr<bench::InProcessDoor> door;
    std::string last_call_sign;  // of the last account in directory order
    int16_t last_number = 0;
    int lock_fd = -1;  // the bare loop's lock file
    World() {
        bench::populate(dir, account_count(), 1);
        std::vector<std::string> names = bench::account_names(dir);
        last_number = static_cast<int16_t>(atoi(names.back().c_str()));
        last_call_sign = "Pilot" + std::to_string(last_number);
        std::filesystem::current_path(dir.path());  // the error log goes here
        door = std::make_unique<bench::InProcessDoor>(dir);
        set_default_config();
        build_catalog();
        lock_fd = open((dir.path() + "bare.lock").c_str(), O_RDWR | O_CREAT, 0644);
    }
};

World& world() {
    static World w;
    return w;
}

// --- the bare loop -------------------------------------------------------------

int ends_in_acc(const char* name) {
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".ACC") == 0;
}

// A durable replacement: the data flushed before the rename, the directory
// after it.
void write_back(const std::string& path, int users_fd, const unsigned char* image) {
    std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    ssize_t n = write(fd, image, kPilotRecordSize);
    fdatasync(fd);
    close(fd);
    if (n == static_cast<ssize_t>(kPilotRecordSize)) rename(temp.c_str(), path.c_str());
    fsync(users_fd);
}

size_t bare_pass(int write) {
    World& w = world();
    std::string users = w.dir.path() + "USERS/";
    std::vector<std::string> names;
    DIR* d = opendir(users.c_str());
    while (struct dirent* e = readdir(d))
        if (e->d_type == DT_REG && ends_in_acc(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    int users_fd = open(users.c_str(), O_RDONLY | O_DIRECTORY);
    size_t bytes = 0;
    unsigned char image[kPilotRecordSize];
    for (const std::string& name : names) {
        std::string path = users + name;
        flock(w.lock_fd, LOCK_EX);
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd >= 0) {
            ssize_t n = read(fd, image, sizeof image);
            if (n > 0) bytes += static_cast<size_t>(n);
            close(fd);
        }
        flock(w.lock_fd, LOCK_UN);
        if (!write) continue;
        flock(w.lock_fd, LOCK_EX);
        write_back(path, users_fd, image);
        flock(w.lock_fd, LOCK_UN);
    }
    close(users_fd);
    return bytes;
}

void BM_BareLoop(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bare_pass(0));
}

void BM_BareLoopWriteBack(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bare_pass(1));
}

// --- the game's commands -----------------------------------------------------------

void become(int16_t number, const std::string& call_sign) {
    current_pilot = make_pilot(number, call_sign.c_str(), "Tester");
}

void BM_List(benchmark::State& state) {
    world();
    become(42, "Maverick");
    for (auto _ : state) {
        clear_screen();
        list_pilots(0);
    }
}

void BM_SpyLast(benchmark::State& state) {
    World& w = world();
    become(42, "Maverick");
    for (auto _ : state) {
        w.door->type(w.last_call_sign);
        if (!spy_on_pilot()) state.SkipWithError("the caller left");
    }
}

void BM_FightScanLast(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        become(w.last_number, w.last_call_sign);  // "You cannot fight yourself..."
        w.door->type(w.last_call_sign);
        if (!pilot_duel()) state.SkipWithError("the caller left");
    }
}

int robbery_succeeds() {
    return 20000;
}  // roll(2) = 1

void BM_Robbery(benchmark::State& state) {
    World& w = world();
    set_random_source(robbery_succeeds);
    for (auto _ : state) {
        state.PauseTiming();
        bench::populate(w.dir, account_count(), 1);  // every bank holds 1 again
        become(32000, "Maverick");                   // no account of that number is on file
        current_pilot.migs_left = 0;
        state.ResumeTiming();
        rob_hangar();
    }
    set_random_source(nullptr);
    if (current_pilot.cash != 50u + static_cast<uint32_t>(account_count()))
        state.SkipWithError(
            ("the robbery did not take every bank: cash " + std::to_string(current_pilot.cash))
                .c_str());
}

BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpyLast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FightScanLast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareLoopWriteBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Robbery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Keeps the time per iteration of every benchmark (the median when they
// are repeated) and prints the ratios against the bare loop at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            ms[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void verdict(RatioReporter& r, const char* what, const char* name, const char* base,
             double passes) {
    if (!r.ms.count(name) || !r.ms.count(base)) return;
    double figure = r.ms[name], baseline = r.ms[base] * passes;
    char f[64], b[64], v[96];
    snprintf(f, sizeof f, "%.1f ms", figure);
    snprintf(b, sizeof b, "%.1f ms (%s x %.0f)", baseline, base + 3, passes);
    snprintf(v, sizeof v, "%.2f x; target within 2 x: %s", figure / baseline,
             figure <= 2 * baseline ? "met" : "MISSED");
    bench::report(what, f, b, v);
}
}  // namespace

int main(int argc, char** argv) {
    printf("bench_scans: %s, %d accounts\n", bench::machine().c_str(), account_count());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    verdict(reporter, "LIST", "BM_List", "BM_BareLoop", 1);
    verdict(reporter, "SPY of the last account", "BM_SpyLast", "BM_BareLoop", 2);
    verdict(reporter, "FIGHT's search to the last", "BM_FightScanLast", "BM_BareLoop", 2);
    verdict(reporter, "robbery", "BM_Robbery", "BM_BareLoopWriteBack", 1);
    benchmark::Shutdown();
    return 0;
}
