// skyhost serve with both front doors, telnet and SSH, in one run, with a
// sysop's settings (pause unit 1000 ms, idle limit 10 minutes):
//
// - Enter to prompt: a telnet caller and an SSH caller, each a pilot at the
//   command prompt, type STATUS; the clock runs from the Enter to the last
//   byte of the next prompt. Rounds alternate between the two, with a bare
//   loopback TCP ping-pong of the same size between them.
// - A login: from the connection to the door's first byte (telnet: the
//   negotiation, name and password; SSH: the key exchange, the password
//   and the shell), the host process's processor time for it (the hashers
//   are processes of their own and work alike for both), alternating.
// - Logins in progress: CALLERS connections held at the point where they
//   wait for the caller (telnet: at "Enter your name: "; SSH: after the key
//   exchange, before authentication), the host's resident memory and
//   processor time per connection.
//
//     bench_ssh [ROUNDS [LOGINS [CALLERS]]]     (default 1000, 20, 200)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"

namespace {
using bench::Clock;

double us(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// One STATUS round: the echo first, then the clock from the Enter.
template <class Client>
int status_round(Client& c, const std::string& prompt, double& took) {
    c.send("STATUS");
    if (c.wait_for("STATUS").empty()) return 0;
    auto t0 = Clock::now();
    c.send("\r");
    if (c.wait_for(prompt).empty()) return 0;
    took = us(t0, c.arrival());
    return 1;
}

template <class Client>
int leave(Client& c) {
    c.line("QUIT");
    if (c.wait_for("Play again? (Y/N) ").empty()) return 0;
    c.send("n");
    return c.closed_by_server(15000);
}

// A login of a known user through one of the doors, timed from the
// connection to the door's first byte (the first escape sequence: the
// dialogue sends none), then the visit's end.
struct LoginCost {
    std::vector<double> ms, cpu_ms;
};

int telnet_login(int port, pid_t host, LoginCost& cost) {
    uint64_t cpu0 = bench::process_cpu_ns(host);
    auto t0 = Clock::now();
    bench::TelnetClient c(port);
    if (c.wait_for("Enter your name: ").empty()) return 0;
    c.line("Tina");
    if (c.wait_for("Password: ").empty()) return 0;
    c.line("Tina-secret");
    if (c.wait_for("\x1b[").empty()) return 0;
    cost.ms.push_back(std::chrono::duration<double, std::milli>(c.arrival() - t0).count());
    cost.cpu_ms.push_back((bench::process_cpu_ns(host) - cpu0) / 1e6);
    return !c.wait_for(bench::colour_prompt()).empty() && leave(c);
}

int ssh_login(int port, pid_t host, LoginCost& cost) {
    uint64_t cpu0 = bench::process_cpu_ns(host);
    auto t0 = Clock::now();
    bench::SshClient c(port, "Sam");
    if (!c.log_in("Sam-secret") || c.wait_for("\x1b[").empty()) return 0;
    cost.ms.push_back(std::chrono::duration<double, std::milli>(c.arrival() - t0).count());
    cost.cpu_ms.push_back((bench::process_cpu_ns(host) - cpu0) / 1e6);
    return !c.wait_for(bench::colour_prompt()).empty() && leave(c);
}

struct HeldCost {
    double kb = 0, cpu_ms = 0;  // per connection
};

// `callers` telnet connections held at the name prompt, or SSH ones after
// the key exchange: the host's memory and time per connection.
template <class Open>
int hold(int callers, pid_t host, Open open, HeldCost& cost) {
    long rss0 = bench::status_kb(host, "VmRSS");
    uint64_t cpu0 = bench::process_cpu_ns(host);
    std::vector<std::shared_ptr<void>> held;
    for (int i = 0; i < callers; i++) {
        std::shared_ptr<void> c = open(bench::caller_address(i));
        if (!c) return 0;
        held.push_back(c);
    }
    usleep(200 * 1000);
    cost.kb = static_cast<double>(bench::status_kb(host, "VmRSS") - rss0) / callers;
    cost.cpu_ms = (bench::process_cpu_ns(host) - cpu0) / 1e6 / callers;
    held.clear();
    usleep(500 * 1000);  // the server sees them go
    return 1;
}

std::string figures(const std::vector<double>& v, const char* unit) {
    char text[96];
    snprintf(text, sizeof text, "median %.2f %s, p99 %.2f %s", bench::percentile(v, 50), unit,
             bench::percentile(v, 99), unit);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 1000;
    int logins = argc > 2 ? atoi(argv[2]) : 20;
    int callers = argc > 3 ? atoi(argv[3]) : 200;
    printf("bench_ssh: %s, %d rounds, %d logins, %d connections held\n", bench::machine().c_str(),
           rounds, logins, callers);
    TempGameDir dir;
    bench::allow_every_visit(dir);
    bench::ServeProcess server;
    std::string held = std::to_string(callers * 2 + 16);
    if (!server.start(
            dir, {"--ssh", "127.0.0.1:0", "--pause-ms", "1000", "--idle", "10m", "--per-minute",
                  "100000", "--per-source", held, "--max-logins", held})) {
        fprintf(stderr, "skyhost serve did not start:\n%s", server.log().c_str());
        return 1;
    }
    int ssh_port = server.ssh_port();

    // Two pilots at the command prompt, one through each door.
    const std::string prompt = bench::colour_prompt();
    bench::TelnetClient tel(server.port());
    bench::SshClient ssh(ssh_port, "new");
    if (!bench::sign_up_and_enlist(tel, "Tina", "Tornado") || !ssh.log_in("") ||
        !bench::sign_up_and_enlist(ssh, "Sam", "Sabre")) {
        fprintf(stderr, "the callers never reached the prompt\n%s", server.log().c_str());
        return 1;
    }
    tel.line("STATUS");
    size_t answer = tel.wait_for(prompt).size();
    ssh.line("STATUS");
    ssh.wait_for(prompt);
    bench::BarePeer bare(answer);
    std::vector<double> tel_us, ssh_us, bare_us;
    for (int r = 0; r < rounds; r++) {
        double t = 0, s = 0, b = 0;
        if (!status_round(tel, prompt, t) || !status_round(ssh, prompt, s) || !bare.round(b))
            return 1;
        tel_us.push_back(t);
        ssh_us.push_back(s);
        bare_us.push_back(b);
    }
    if (!leave(tel) || !leave(ssh)) return 1;

    LoginCost tel_login, ssh_login_cost;
    for (int i = 0; i < logins; i++)
        if (!telnet_login(server.port(), server.pid(), tel_login) ||
            !ssh_login(ssh_port, server.pid(), ssh_login_cost)) {
            fprintf(stderr, "login %d failed\n%s", i, server.log().c_str());
            return 1;
        }

    HeldCost tel_held, ssh_held;
    int port = server.port();
    int ok = hold(
                 callers, server.pid(),
                 [port](const std::string& source) -> std::shared_ptr<void> {
                     auto c = std::make_shared<bench::TelnetClient>(port, source);
                     if (c->wait_for("Enter your name: ").empty()) return nullptr;
                     return c;
                 },
                 tel_held) &&
             hold(
                 callers, server.pid(),
                 [ssh_port](const std::string& source) -> std::shared_ptr<void> {
                     auto c = std::make_shared<bench::SshClient>(ssh_port, "Sam", source);
                     if (!c->connect()) return nullptr;
                     return c;
                 },
                 ssh_held);
    server.stop();
    if (!ok) {
        fprintf(stderr, "the held connections did not all come through\n");
        return 1;
    }

    double median = bench::percentile(ssh_us, 50);
    char verdict[96], figure[160], baseline[160];
    snprintf(verdict, sizeof verdict, "target median < 1 ms: %s", median < 1000 ? "met" : "MISSED");
    bench::report(
        "Enter to prompt, SSH", figures(ssh_us, "us") + " (" + std::to_string(answer) + " bytes)",
        "telnet " + figures(tel_us, "us") + "; bare TCP " + figures(bare_us, "us"), verdict);
    snprintf(figure, sizeof figure, "%s; host CPU median %.2f ms",
             figures(ssh_login_cost.ms, "ms").c_str(),
             bench::percentile(ssh_login_cost.cpu_ms, 50));
    snprintf(baseline, sizeof baseline, "telnet %s; host CPU median %.2f ms",
             figures(tel_login.ms, "ms").c_str(), bench::percentile(tel_login.cpu_ms, 50));
    bench::report("a login, connection to the door's first byte", figure, baseline,
                  "(no target: printed beside telnet's)");
    snprintf(figure, sizeof figure, "SSH %.1f kB and %.2f ms of host CPU each", ssh_held.kb,
             ssh_held.cpu_ms);
    snprintf(baseline, sizeof baseline, "telnet %.1f kB and %.2f ms each", tel_held.kb,
             tel_held.cpu_ms);
    bench::report("logins in progress, " + std::to_string(callers) + " held", figure, baseline,
                  "(no target: printed beside telnet's)");
    return 0;
}
