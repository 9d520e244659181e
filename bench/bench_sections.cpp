// What one host exclusive section costs when many nodes want it at once:
// N processes each take the flock of one shared file, read a 416-byte
// file inside it, release it and give up the time slice, as the account
// scan does for every account. The figure is the wall time per section;
// the baseline is the same with one process. It explains the roster's
// time on a crowded server: every LIST holds and hands over the lock once
// per account.
//
//     bench_sections [PROCESSES [SECTIONS]]     (default 200 x 200)
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"

namespace {
double run(const TempGameDir& dir, int processes, int sections) {
    std::string lock = dir.path() + "lock";
    std::string account = dir.path() + "USERS/00000001.ACC";
    auto t0 = bench::Clock::now();
    for (int p = 0; p < processes; p++) {
        if (fork() != 0) continue;
        int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        unsigned char image[kPilotRecordSize];
        for (int i = 0; i < sections; i++) {
            flock(fd, LOCK_EX);
            int f = open(account.c_str(), O_RDONLY);
            if (f >= 0 && read(f, image, sizeof image) < 0) _exit(1);
            close(f);
            flock(fd, LOCK_UN);
            sched_yield();
        }
        _exit(0);
    }
    while (wait(nullptr) > 0) {
    }
    double us = std::chrono::duration<double, std::micro>(bench::Clock::now() - t0).count();
    return us / (static_cast<double>(processes) * sections);
}
}  // namespace

int main(int argc, char** argv) {
    int processes = argc > 1 ? atoi(argv[1]) : 200;
    int sections = argc > 2 ? atoi(argv[2]) : 200;
    printf("bench_sections: %s, %d processes x %d sections\n", bench::machine().c_str(), processes,
           sections);
    TempGameDir dir;
    bench::populate(dir, 1);
    double alone = run(dir, 1, processes * sections / 4);
    double crowd = run(dir, processes, sections);
    char figure[64], baseline[64];
    snprintf(figure, sizeof figure, "%.1f us per section", crowd);
    snprintf(baseline, sizeof baseline, "one process %.1f us", alone);
    bench::report("exclusive section, crowded", figure, baseline, "(no target: explains serve)");
    return 0;
}
