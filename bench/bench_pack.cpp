// skypack over many accounts against the bare read loop, the two timed in
// turn (bare, skypack, bare, skypack, ...) so that both of a pair see the
// same moment of the machine; the figure is the median of the per-pair
// ratios. The bare loop does what skypack cannot avoid and nothing more: a
// directory read and, for every account file, open, read 416 bytes, close
// (skypack takes no locks). Every account is stamped today, so skypack
// reads them all and deletes none; its standard output goes to a pipe that
// this driver reads, as an operator's terminal would.
//
//     bench_pack [ACCOUNTS [PAIRS]]     (default 100000 and 7)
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
    int users_fd = open(users.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    unsigned char image[kPilotRecordSize];
    files = 0;
    for (const std::string& name : names) {
        int fd = openat(users_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (read(fd, image, sizeof image) == static_cast<ssize_t>(sizeof image)) files++;
        close(fd);
    }
    close(users_fd);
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
    int pairs = argc > 2 ? atoi(argv[2]) : 7;
    if (accounts < 1 || pairs < 1) {
        fprintf(stderr, "usage: bench_pack [ACCOUNTS [PAIRS]]\n");
        return 2;
    }
    printf("bench_pack: %s, %d accounts, %d pairs\n", bench::machine().c_str(), accounts, pairs);
    TempGameDir dir;
    bench::populate(dir, accounts);
    std::string settings;
    const char* lines[] = {"BBS", "Sysop", "10", "10",  "10", "50",  "10", "5",  "10", "60", "500",
                           "100", "70",    "15", "YES", "30", "YES", "10", "25", "2",  "X_Q"};
    for (const char* l : lines)
        settings += std::string(l) + "\r\n";
    dir.write("SR.sys", settings);

    size_t files = 0, output = 0;
    bare_read_loop(dir, files);  // the caches filled for both
    bench::Pairs p;
    for (int i = 0; i < pairs; i++) {
        double bare = bare_read_loop(dir, files);
        p.add(bare, run_skypack(dir, output));
        if (bench::account_names(dir).size() != static_cast<size_t>(accounts) ||
            files != static_cast<size_t>(accounts) || output < static_cast<size_t>(accounts) * 20) {
            fprintf(stderr, "skypack did not read every account as planned\n");
            return 1;
        }
    }
    bench::report_pairs("skypack", "bare read loop", p, 1.5);
    return 0;
}
