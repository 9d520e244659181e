// A caller's Enter to the last byte of the next prompt, through skyhost
// serve over a loopback TCP telnet connection: STATUS is typed (the echo is
// awaited), then the Enter is sent and the clock runs until the prompt's
// last byte has arrived. The baseline is a bare loopback TCP ping-pong in
// the same run: two bytes out, the same number of bytes back that the
// STATUS answer had, with TCP_NODELAY on both ends.
//
//     bench_telnet [ROUNDS]     (default 1000)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

double us(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 1000;
    printf("bench_telnet: %s, %d rounds\n", bench::machine().c_str(), rounds);
    TempGameDir dir;
    bench::ServeProcess server;
    if (!server.start(dir)) {
        fprintf(stderr, "skyhost serve did not start:\n%s", server.log().c_str());
        return 1;
    }
    bench::TelnetClient caller(server.port());
    if (!bench::sign_up_and_enlist(caller, "Maria", "Maverick")) {
        fprintf(stderr, "the caller never reached the prompt\n%s", server.log().c_str());
        return 1;
    }
    const std::string prompt = bench::colour_prompt();
    // One STATUS to learn how many bytes its answer has.
    caller.line("STATUS");
    size_t answer = caller.wait_for(prompt).size();
    bench::BarePeer bare(answer);

    std::vector<double> door_us, bare_us;
    for (int r = 0; r < rounds; r++) {
        caller.send("STATUS");
        if (caller.wait_for("STATUS").empty()) return 1;  // the echo
        auto t0 = Clock::now();
        caller.send("\r\n");
        if (caller.wait_for(prompt).empty()) return 1;
        door_us.push_back(us(t0, caller.arrival()));
        double took = 0;
        if (!bare.round(took)) return 1;
        bare_us.push_back(took);
    }
    caller.line("QUIT");
    caller.wait_for("Play again? (Y/N) ");
    caller.send("n");
    server.stop();

    double median = bench::percentile(door_us, 50);
    char figure[96], baseline[96], verdict[96];
    snprintf(figure, sizeof figure, "median %.0f us, p99 %.0f us (%zu bytes)", median,
             bench::percentile(door_us, 99), answer);
    snprintf(baseline, sizeof baseline, "median %.0f us, p99 %.0f us",
             bench::percentile(bare_us, 50), bench::percentile(bare_us, 99));
    snprintf(verdict, sizeof verdict, "target median < 1 ms: %s", median < 1000 ? "met" : "MISSED");
    bench::report("Enter to prompt, telnet", figure, baseline, verdict);
    return 0;
}
