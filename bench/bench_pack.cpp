// skypack over many accounts against the bare read loop: a directory read
// and, for every account file, open, read 416 bytes, close (skypack takes
// no locks). Every account is stamped today, so skypack reads them all and
// deletes none; its standard output goes to a pipe that this driver reads,
// as an operator's terminal would. The two alternate, three times each.
//
//     bench_pack [ACCOUNTS]     (default 100000)
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double bare_read_loop(const TempGameDir& dir, size_t& files) {
    auto t0 = Clock::now();
    std::string users = dir.path() + "USERS/";
    std::vector<std::string> names;
    DIR* d = opendir(users.c_str());
    while (struct dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (e->d_type == DT_REG && n > 4 && strcasecmp(e->d_name + n - 4, ".ACC") == 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    unsigned char image[kPilotRecordSize];
    files = 0;
    for (const std::string& name : names) {
        int fd = open((users + name).c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        if (read(fd, image, sizeof image) == static_cast<ssize_t>(sizeof image)) files++;
        close(fd);
    }
    return ms_since(t0);
}

double run_skypack(const TempGameDir& dir, size_t& output) {
    int out[2];
    if (pipe(out) != 0) abort();
    std::string program = program_path("skypack");
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buf[65536];
    output = 0;
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        output += static_cast<size_t>(n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return ms_since(t0);
}
}  // namespace

int main(int argc, char** argv) {
    int accounts = argc > 1 ? atoi(argv[1]) : 100000;
    printf("bench_pack: %s, %d accounts\n", bench::machine().c_str(), accounts);
    TempGameDir dir;
    bench::populate(dir, accounts);
    std::string settings;
    const char* lines[] = {"BBS", "Sysop", "10", "10",  "10", "50",  "10", "5",  "10", "60", "500",
                           "100", "70",    "15", "YES", "30", "YES", "10", "25", "2",  "X_Q"};
    for (const char* l : lines)
        settings += std::string(l) + "\r\n";
    dir.write("SR.sys", settings);

    std::vector<double> pack_ms, bare_ms;
    size_t files = 0, output = 0;
    for (int round = 0; round < 3; round++) {
        bare_ms.push_back(bare_read_loop(dir, files));
        pack_ms.push_back(run_skypack(dir, output));
    }
    if (bench::account_names(dir).size() != static_cast<size_t>(accounts) ||
        files != static_cast<size_t>(accounts) || output < static_cast<size_t>(accounts) * 20) {
        fprintf(stderr, "skypack did not read every account as planned\n");
        return 1;
    }
    double pack = bench::percentile(pack_ms, 50), bare = bench::percentile(bare_ms, 50);
    char figure[64], baseline[64], verdict[96];
    snprintf(figure, sizeof figure, "%.0f ms (median of 3)", pack);
    snprintf(baseline, sizeof baseline, "%.0f ms", bare);
    snprintf(verdict, sizeof verdict, "%.2f x; target within 2 x: %s", pack / bare,
             pack <= 2 * bare ? "met" : "MISSED");
    bench::report("skypack", figure, baseline, verdict);
    return 0;
}
