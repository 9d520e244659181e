// A key typed at the command prompt to its echo, through skyhost serve's
// web port: a WebSocket client of this program (binary frames, as the page
// sends a key) against, interleaved in the same run, a telnet caller of the
// same server doing the same. The echo comes from the host's line editor,
// so this is the front door's own cost: WebSocket, the web thread's relay
// and the socket pair against a telnet socket. Each key is erased again
// with DEL before the next round.
//
//     bench_web [ROUNDS]     (default 1000)
#include <cstdio>
#include <cstdlib>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

double us(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

template <class Client>
int key_round(Client& c, std::vector<double>& took) {
    auto t0 = Clock::now();
    c.send("S");
    if (c.wait_for("S").empty()) return 0;
    took.push_back(us(t0, c.arrival()));
    c.send("\x7f");
    return !c.wait_for("\b \b").empty();
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 1000;
    printf("bench_web: %s, %d rounds\n", bench::machine().c_str(), rounds);
    TempGameDir dir;
    bench::ServeProcess server;
    if (!server.start(dir, {"--web", "127.0.0.1:0"}) || server.web_port() <= 0) {
        fprintf(stderr, "skyhost serve --web did not start:\n%s", server.log().c_str());
        return 1;
    }
    WebSocketClient web(server.web_port());
    bench::TelnetClient telnet(server.port());
    if (!bench::sign_up_and_enlist(web, "Webby", "Browser") ||
        !bench::sign_up_and_enlist(telnet, "Telly", "Terminal")) {
        fprintf(stderr, "a caller never reached the prompt\n%s", server.log().c_str());
        return 1;
    }
    std::vector<double> web_us, telnet_us;
    for (int r = 0; r < rounds; r++)
        if (!key_round(web, web_us) || !key_round(telnet, telnet_us)) return 1;
    server.stop();

    double median = bench::percentile(web_us, 50);
    char figure[96], baseline[96], verdict[96];
    snprintf(figure, sizeof figure, "median %.0f us, p99 %.0f us", median,
             bench::percentile(web_us, 99));
    snprintf(baseline, sizeof baseline, "telnet: median %.0f us, p99 %.0f us",
             bench::percentile(telnet_us, 50), bench::percentile(telnet_us, 99));
    snprintf(verdict, sizeof verdict, "target median < 2 ms: %s", median < 2000 ? "met" : "MISSED");
    bench::report("key to echo, WebSocket", figure, baseline, verdict);
    return 0;
}
