// skyhost serve --metrics: the exposition, read by a real Prometheus parser
// (python3-prometheus-client's), with the figures a few callers leave.
// The listener's bounds against hostile clients are rows of
// tests/e2e/skyhost_hostile_test.cpp.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

// Parses an exposition with the parser of Prometheus' own Python client:
// one line per sample, "TYPE FAMILY SAMPLE{LABELS} VALUE"; its error when
// the text does not parse.
const char* kParser = R"(
import sys
from prometheus_client.parser import text_string_to_metric_families
for f in text_string_to_metric_families(sys.stdin.read()):
    if not f.documentation:
        raise ValueError("no HELP for " + f.name)
    for s in f.samples:
        labels = ",".join('%s="%s"' % kv for kv in sorted(s.labels.items()))
        print("%s %s %s{%s} %r" % (f.type, f.name, s.name, labels, s.value))
)";

// Samples are keyed by their name with the labels in braces, and a sample without labels keeps the
// empty pair, as in skyhost_doors_running{}. Both maps stay empty when error is filled.
struct Parsed {
    std::map<std::string, double> samples;     // SAMPLE{LABELS} -> value
    std::map<std::string, std::string> types;  // FAMILY -> type
    std::string error;
    // A sample that is not there reads as -1. The figures expected in these tests are 0 or more,
    // so a check for >= 0 also asks whether the sample is present at all.
    double at(const std::string& sample) const {
        auto it = samples.find(sample);
        return it == samples.end() ? -1 : it->second;
    }
};

// The text and the parser script go into a scratch directory, and the shell feeds the text to the
// script's standard input. Python's verdict comes back as its exit code, with the samples or the
// error text.
Parsed parse(const std::string& exposition) {
    ScratchDir dir;
    dir.write("metrics.txt", exposition);
    dir.write("parse.py", kParser);
    Child python;
    ChildOptions o;
    python.start(
        "/bin/sh",
        {"-c", "exec /usr/bin/python3 " + dir.file("parse.py") + " < " + dir.file("metrics.txt")},
        o);
    Parsed p;
    // Python ends with nonzero when the text does not parse, when a family has no HELP line, or
    // when the client library cannot be imported. Its error text is handed on and no sample is
    // taken.
    if (python.wait_exit() != 0) {
        p.error = python.error_output();
        return p;
    }
    std::istringstream lines(python.output());
    std::string type, family, sample, value;
    // Four words make one sample, for example: counter skyhost_logins
    // skyhost_logins_total{front_door="telnet"} 1.0. The stream splits at white space, so this
    // relies on label values without blanks.
    while (lines >> type >> family >> sample >> value) {
        p.types[family] = type;
        p.samples[sample] = std::stod(value);
    }
    return p;
}

// GET /metrics: the status line and the body.
std::string scrape(int port, std::string* body = nullptr) {
    int fd = connect_from("127.0.0.1", port);
    std::string req = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the server has already closed into an error from send, where
    // SIGPIPE would end the whole test program.
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The request asks for Connection: close, so the end of the reply is the server closing.
        // The five seconds bound each wait for more bytes, not the reply as a whole.
        if (poll(&p, 1, 5000) <= 0) break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    size_t head_end = got.find("\r\n\r\n");
    // The body starts four bytes after the beginning of the blank line. A reply whose head never
    // ended gives an empty body, so an old value in the caller's string cannot pass for a new one.
    if (body != nullptr) *body = head_end == std::string::npos ? "" : got.substr(head_end + 4);
    return got.substr(0, got.find("\r\n"));
}

int metrics_port(const ServerProcess& server) {
    std::string log = server.log();
    size_t at = log.find("metrics on http://127.0.0.1:");
    // The text searched for is 28 characters long, so atoi starts at the port's first digit and
    // stops after its last. Without that line in the log the result is 0, which the tests take as
    // a failure.
    return at == std::string::npos ? 0 : atoi(log.c_str() + at + 28);
}

// The samples of a scrape, once `ready` holds of them (the registry's
// count comes from a worker), within a few seconds.
Parsed scrape_until(int port, bool (*ready)(const Parsed&)) {
    Parsed p;
    for (int tries = 0; tries < 50; tries++) {
        std::string body;
        EXPECT_EQ(scrape(port, &body), "HTTP/1.1 200 OK");
        p = parse(body);
        // A text that does not parse is returned at once, since waiting would not explain it. When
        // the tries run out, the last scrape is returned as it is, and the caller's own checks
        // then show which figure was missing.
        if (!p.error.empty() || ready(p)) return p;
        usleep(100000);
    }
    return p;
}

}  // namespace

TEST(SkyhostMetrics, TheExpositionParsesAndCountsWhatCallersDid) {
    GameDirFixture game;
    add_user(game, "Alice", "alice-pass");
    ServerProcess server;
    // Port 0 lets the system pick a free port, which is then read from the log. One login in
    // progress per address is what gets the second caller below refused.
    server.start(game.path, with_fake_door({"--metrics", "127.0.0.1:0", "--per-source", "1"}));
    int port = metrics_port(server);
    ASSERT_GT(port, 0) << server.log();

    // A wrong password, then the right one: a door runs.
    TelnetCaller alice(server.port, "xterm-256color", "127.81.0.1");
    alice.wait_for("Enter your name: ");
    alice.line("Alice");
    alice.wait_for("Password: ");
    alice.line("wrong-pass");
    alice.wait_for("Wrong name or password.");
    alice.wait_for("Enter your name: ");
    alice.line("Alice");
    alice.wait_for("Password: ");
    alice.line("alice-pass");
    // The door's prompt shows that the login is over and the door runs, so the figures below do
    // not race with either.
    alice.wait_for("FAKE DOOR node 1\r\n> ");
    // A second login in progress from one address is refused; the first
    // closes before it logs in.
    {
        TelnetCaller first(server.port, "xterm-256color", "127.82.0.1");
        // The first caller must have reached the name prompt before the second connects, or it
        // might not yet count as a login in progress.
        first.wait_for("Enter your name: ");
        TelnetCaller second(server.port, "xterm-256color", "127.82.0.1");
        EXPECT_TRUE(second.closed(5000));
    }

    // The server learns of the first caller's closing in its own time, so the scrape is repeated
    // until that count has arrived too.
    Parsed p = scrape_until(port, [](const Parsed& q) {
        return q.at("skyhost_registry_accounts{}") >= 0 &&
               q.at("skyhost_unfinished_logins_total{how=\"closed\"}") >= 1;
    });
    ASSERT_EQ(p.error, "") << "the exposition does not parse";
    struct Want {
        const char* sample;
        double value;
    };
    const Want in_game[] = {
        {"skyhost_callers{front_door=\"telnet\"}", 1},
        {"skyhost_callers{front_door=\"ssh\"}", 0},
        {"skyhost_logins_total{front_door=\"telnet\"}", 1},
        {"skyhost_failed_logins_total{front_door=\"telnet\"}", 1},
        {"skyhost_refusals_total{reason=\"per_source\"}", 1},
        {"skyhost_unfinished_logins_total{how=\"closed\"}", 1},
        {"skyhost_doors_running{}", 1},
        {"skyhost_doors_started_total{}", 1},
        {"skyhost_doors_ended_total{how=\"returned\"}", 0},
        {"skyhost_registry_accounts{}", 1},
        {"skyhost_account_numbers_free{}", 32766},
        {"skyhost_logins_in_progress{}", 0},
        {"skyhost_penalties{}", 0},
        {"skyhost_hashers{}", 2},
    };
    for (const Want& w : in_game)
        EXPECT_EQ(p.at(w.sample), w.value) << w.sample;
    // The families are named without _total because the parser takes that ending off a counter's
    // name, while its samples keep it.
    for (const auto& [family, type] :
         std::map<std::string, std::string>{{"skyhost_callers", "gauge"},
                                            {"skyhost_logins", "counter"},
                                            {"skyhost_doors_ended", "counter"},
                                            {"skyhost_loop_lag_seconds", "histogram"}})
        EXPECT_EQ(p.types[family], type) << family;

    // The lag's histogram: cumulative buckets up to +Inf, which is its count.
    double last = 0;
    for (const char* le :
         {"0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "+Inf"}) {
        // A missing bucket reads as -1 and fails even the first comparison, because last starts at
        // 0.
        double n = p.at(std::string("skyhost_loop_lag_seconds_bucket{le=\"") + le + "\"}");
        EXPECT_GE(n, last) << le;
        last = n;
    }
    EXPECT_GT(last, 0) << "the loop's timer was never measured";
    EXPECT_EQ(last, p.at("skyhost_loop_lag_seconds_count{}"));

    // The door returns the caller: counted by how it ended.
    alice.line("quit");
    alice.wait_for("Play again? (Y/N) ");
    p = scrape_until(port, [](const Parsed& q) { return q.at("skyhost_doors_running{}") == 0; });
    EXPECT_EQ(p.at("skyhost_doors_ended_total{how=\"returned\"}"), 1);
    // The caller is at the question whether to play again, so the door has ended but the
    // connection still counts.
    EXPECT_EQ(p.at("skyhost_callers{front_door=\"telnet\"}"), 1) << "still on line";
}

TEST(SkyhostMetrics, OffUnlessAskedAndOnlyAtItsPath) {
    GameDirFixture game;
    ServerProcess quiet;
    quiet.start(game.path, with_fake_door());
    EXPECT_EQ(quiet.log().find("metrics on"), std::string::npos);
    // The first server is stopped and waited for before the second one starts on the same game
    // directory.
    quiet.child.signal(SIGTERM);
    EXPECT_EQ(quiet.child.wait_exit(), 0);

    ServerProcess server;
    server.start(game.path, with_fake_door({"--metrics", "127.0.0.1:0"}));
    int port = metrics_port(server);
    ASSERT_GT(port, 0) << server.log();
    struct Case {
        const char* request;
        const char* status;
    };
    // Another path, another method and a line that is no request each get their own status. HEAD
    // and a query after the path are both accepted, and a 1.0 request is answered with an HTTP/1.1
    // status line.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"junk\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"HEAD /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        int fd = connect_from("127.0.0.1", port);
        send(fd, c.request, strlen(c.request), MSG_NOSIGNAL);
        std::string got;
        char buf[4096];
        // These requests do not ask for the connection to be closed, so the loop's end also shows
        // that the server closes after one answer.
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        close(fd);
        EXPECT_EQ(got.substr(0, got.find("\r\n")), c.status) << c.request;
    }
    server.child.signal(SIGTERM);
    EXPECT_EQ(server.child.wait_exit(), 0);
}
