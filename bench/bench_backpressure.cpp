// What a caller who stops reading in the middle of a long output does to
// the other nodes: one caller types LIST with 10,000 pilots on file and
// never reads (a receive window of 4 KiB), while another node takes the
// host's exclusive section again and again, as a door scanning accounts
// does (flock on the tables file, one account read inside, a millisecond
// between). The figure is the wait for that section: p50, p99 and the
// longest, over the whole time from the LIST's Enter until the non-reading
// caller's door has ended (skyhost stops passing the door's output on,
// the door waits in its send, and after kOutputStallMs without a byte
// taken the caller is hung up and the door saves and ends). Also the time
// from the Enter to the door's end.
//
// Baselines in the same run, rounds interleaved: the same section loop
// while nobody plays, and while a caller who reads runs the same LIST.
// Settings as a sysop runs them: pause unit 1000 ms, idle limit 10
// minutes, 16 nodes.
//
//     bench_backpressure [ROUNDS]     (default 3)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

double ms(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Another node's sections, timed while `on` is set.
struct SectionLoop {
    std::string tables, account;
    std::atomic<bool> on{false}, quit{false};
    std::mutex mutex;
    std::vector<double> waits;  // ms
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            int fd = open(tables.c_str(), O_RDWR);
            unsigned char image[kPilotRecordSize];
            while (!quit.load()) {
                if (!on.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                auto t0 = Clock::now();
                flock(fd, LOCK_EX);
                auto t1 = Clock::now();
                int f = open(account.c_str(), O_RDONLY);
                if (f >= 0 && read(f, image, sizeof image) < 0) abort();
                if (f >= 0) close(f);
                flock(fd, LOCK_UN);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    waits.push_back(ms(t0, t1));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            close(fd);
        });
    }
    std::vector<double> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<double> w;
        w.swap(waits);
        return w;
    }
    void stop() {
        quit = true;
        thread.join();
    }
};

int log_in(bench::TelnetClient& c, const std::string& name) {
    if (c.wait_for("Enter your name: ").empty()) return 0;
    c.line(name);
    if (c.wait_for("Password: ").empty()) return 0;
    c.line(name + "-secret");
    return !c.wait_for(bench::colour_prompt()).empty();
}

int leave(bench::TelnetClient& c) {
    c.line("QUIT");
    if (c.wait_for("Play again? (Y/N) ").empty()) return 0;
    c.send("n");
    return c.closed_by_server(15000);
}

int doors_running(pid_t server) {
    return static_cast<int>(bench::doors_of(server).size());
}

// A LIST with the caller reading: Enter to the prompt.
double reading_round(int port, SectionLoop& sections) {
    bench::TelnetClient c(port, "127.3.0.1");
    if (!log_in(c, "Reader")) return -1;
    sections.on = true;
    auto t0 = Clock::now();
    c.line("LIST");
    if (c.wait_for(bench::colour_prompt(), 60000).empty()) return -1;
    double took = ms(t0, Clock::now());
    sections.on = false;
    leave(c);
    return took;
}

// A LIST with the caller gone silent: Enter to the door's end.
double silent_round(bench::ServeProcess& server, SectionLoop& sections) {
    bench::TelnetClient c(server.port(), "127.3.0.2", 4096);
    if (!log_in(c, "Sloth")) return -1;
    sections.on = true;
    auto t0 = Clock::now();
    c.line("LIST");  // and never reads again
    while (doors_running(server.pid()) > 0 && ms(t0, Clock::now()) < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double took = ms(t0, Clock::now());
    sections.on = false;
    return doors_running(server.pid()) == 0 ? took : -1;
}

std::string waits_text(const std::vector<double>& w) {
    char text[128];
    snprintf(text, sizeof text, "p50 %.3f ms, p99 %.3f ms, max %.2f ms (%zu sections)",
             bench::percentile(w, 50), bench::percentile(w, 99), bench::percentile(w, 100),
             w.size());
    return text;
}

void append(std::vector<double>& to, const std::vector<double>& more) {
    to.insert(to.end(), more.begin(), more.end());
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    printf("bench_backpressure: %s, %d rounds\n", bench::machine().c_str(), rounds);
    TempGameDir dir;
    bench::allow_every_visit(dir);
    bench::ServeProcess server;
    if (!server.start(dir, {"--per-minute", "100000", "--pause-ms", "1000", "--idle", "10m"}))
        return 1;
    {
        bench::TelnetClient a(server.port(), "127.3.0.1"), b(server.port(), "127.3.0.2");
        if (!bench::sign_up_and_enlist(a, "Reader", "Reader") || !leave(a) ||
            !bench::sign_up_and_enlist(b, "Sloth", "Sloth") || !leave(b))
            return 1;
    }
    bench::populate(dir, 10000, 0, 20001);
    SectionLoop sections;
    sections.tables = dir.path() + "skyhost.tables";
    sections.account = dir.path() + "USERS/00020001.ACC";
    sections.start();

    std::vector<double> idle, reading, silent, reading_ms, silent_ms;
    for (int r = 0; r < rounds; r++) {
        sections.on = true;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sections.on = false;
        append(idle, sections.take());
        reading_ms.push_back(reading_round(server.port(), sections));
        append(reading, sections.take());
        silent_ms.push_back(silent_round(server, sections));
        append(silent, sections.take());
    }
    sections.stop();
    bool done = true;
    for (double v : reading_ms)
        done = done && v >= 0;
    for (double v : silent_ms)
        done = done && v >= 0;
    char figure[256], baseline[256], verdict[128];
    snprintf(figure, sizeof figure, "%s; Enter to the door's end %.0f ms (median)",
             waits_text(silent).c_str(), bench::percentile(silent_ms, 50));
    snprintf(baseline, sizeof baseline, "nobody: %s; a reading LIST (%.0f ms): %s",
             waits_text(idle).c_str(), bench::percentile(reading_ms, 50),
             waits_text(reading).c_str());
    bool met = done && bench::percentile(silent, 99) < 20;
    snprintf(verdict, sizeof verdict, "target p99 wait < 20 ms, door ended: %s",
             met ? "met" : "MISSED");
    bench::report("section wait, a caller who stops reading in LIST", figure, baseline, verdict);
    std::string log = server.log();
    if (log.find("took no output") == std::string::npos)
        printf("the silent caller was never hung up:\n%s", log.c_str());
    server.stop();
    return 0;
}
