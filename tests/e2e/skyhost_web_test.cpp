// skyhost serve --web: the web port against what scanners and broken
// clients send (junk, a flood of HTTP connections, headers that never end
// or never stop, a WebSocket frame too long, a WebSocket that never reads,
// the wrong Origin), and the limits of the telnet path holding for
// WebSocket callers. Every caller comes from a loopback address of its own.
//
// After every row the server must still serve the page and greet a fresh
// WebSocket caller at once, its memory must be where it was, and its log
// must not have grown by more than a few lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/skyhost_support/testing.h"
#include "tests/websocket_client.h"

using namespace skyhost::testing;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr int kGreetMs = 300;
constexpr long kRssSlackKb = 16384;
#else
constexpr int kGreetMs = 100;
constexpr long kRssSlackKb = 4096;
#endif
constexpr size_t kLogSlack = 4096;

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string source(int a, int b, int c) {
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

// Reads for up to `ms`; true when the server closed the connection.
bool read_until_closed(int fd, int ms, std::string* got = nullptr) {
    auto start = Clock::now();
    while (ms_since(start) < ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        if (got != nullptr) got->append(buf, static_cast<size_t>(n));
    }
    return false;
}

struct Raw {
    int fd = -1;
    Raw(const std::string& from, int port) : fd(connect_from(from, port)) {}
    ~Raw() {
        if (fd >= 0) close(fd);
    }
    void send_all(const std::string& bytes) const {
        if (fd >= 0) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
};

// One HTTP request on a connection of its own: what came back, "" when the
// server closed without an answer.
std::string http_get(int port, const std::string& from, const std::string& path = "/") {
    Raw r(from, port);
    r.send_all("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nConnection: close\r\n\r\n");
    std::string got;
    read_until_closed(r.fd, 3000, &got);
    return got;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(r() & 0xFF);
    return s;
}

// The server with its web port, its figures at the start, and the checks
// after a row.
struct Web {
    GameDirFixture game;
    ServerProcess server;
    int web_port = 0;
    long rss_start = 0;
    size_t log_start = 0;
    int fresh = 0;

    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--door", fake_door_program(), "--web", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildOptions o;
        const char* asan = getenv("ASAN_OPTIONS");
        o.env = {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                 "quarantine_size_mb=4"};
        server.start(game.path, args, o);
        std::string log = server.log();
        size_t at = log.find("web page on http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << log;
        web_port = atoi(log.c_str() + at + 29);
        greets_fresh_caller();
        sleep_ms(100);
        rss_start = rss_kb(server.child.pid());
        log_start = server.log().size();
    }
    void greets_fresh_caller() {
        auto t0 = Clock::now();
        std::string page = http_get(web_port, source(250, 0, ++fresh));
        EXPECT_NE(page.find("HTTP/1.1 200"), std::string::npos) << page.substr(0, 200);
        WebSocketClient c(web_port, "", source(250, 1, fresh));
        EXPECT_TRUE(c.open()) << c.status();
        std::string seen = c.wait_for("Enter your name: ", 5000);
        int64_t ms = ms_since(t0);
        EXPECT_NE(seen.find("Enter your name: "), std::string::npos);
        EXPECT_LE(ms, kGreetMs) << "a fresh caller waited " << ms
                                << " ms for the page and greeting";
    }
    void check_after() {
        greets_fresh_caller();
        long rss = rss_kb(server.child.pid());
        EXPECT_GT(rss, 0) << "the server is gone";
        EXPECT_LT(rss - rss_start, kRssSlackKb) << "RSS " << rss_start << " -> " << rss << " kB";
        std::string log = server.log();
        EXPECT_LT(log.size() - log_start, kLogSlack)
            << "the log grew by " << log.size() - log_start << " bytes:\n"
            << log.substr(log_start, 2000);
    }
};

void sign_up(WebSocketClient& c, const std::string& name) {
    c.wait_for("Enter your name: ");
    c.line(name);
    c.wait_for("Create it? (Y/N) ");
    c.send("y");
    c.wait_for("Choose a password: ");
    c.line(name + "-password");
    c.wait_for("Repeat the password: ");
    c.line(name + "-password");
}

void junk(Web& w) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 1; i <= 3; i++) {
        held.push_back(std::make_unique<Raw>(source(20, 0, i), w.web_port));
        held.back()->send_all(random_bytes(4096, static_cast<unsigned>(i)));
    }
    for (auto& r : held)
        EXPECT_TRUE(read_until_closed(r->fd, 3000)) << "the server kept the connection";
}

// 300 requests from one address as fast as it can: past 60 connections a
// minute it is refused with a plain close, while others get the page.
void http_flood(Web& w) {
    int answered = 0;
    for (int i = 0; i < 300; i++)
        answered += http_get(w.web_port, source(21, 0, 1)).find("HTTP/1.1 200") == 0;
    EXPECT_LE(answered, 60);
    EXPECT_GE(answered, 50);
    EXPECT_NE(http_get(w.web_port, source(21, 0, 2)).find("HTTP/1.1 200"), std::string::npos);
}

// Connections that begin a request and never finish its headers are
// closed, and only 8 of them from one address are held at a time.
void headers_never_end(Web& w) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 12; i++) {
        held.push_back(std::make_unique<Raw>(source(22, 0, 1), w.web_port));
        held.back()->send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    int refused = 0;
    for (size_t i = 8; i < held.size(); i++)
        refused += read_until_closed(held[i]->fd, 500);
    EXPECT_EQ(refused, 4) << "past 8 at once from one address";
    auto t0 = Clock::now();
    for (size_t i = 0; i < 8; i++)
        EXPECT_TRUE(read_until_closed(held[i]->fd, 15000)) << "held for ever";
    EXPECT_LE(ms_since(t0), 13000);
}

void huge_header(Web& w) {
    Raw r(source(23, 0, 1), w.web_port);
    r.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(64 * 1024, 'c') +
               "\r\n\r\n");
    std::string got;
    EXPECT_TRUE(read_until_closed(r.fd, 3000, &got));
    EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got.substr(0, 200);
}

// A frame announced as a megabyte: the WebSocket is closed once more than
// a message's worth has come (close code 1009, too big).
void huge_frame(Web& w) {
    WebSocketClient c(w.web_port, "", source(24, 0, 1));
    ASSERT_TRUE(c.open());
    c.wait_for("Enter your name: ");
    c.send_header(1 << 20);
    c.send_raw(std::string(16 * 1024, 'a'));
    EXPECT_TRUE(c.closed_by_server(3000));
    EXPECT_EQ(c.close_code, 1009);
}

// A caller in the game who types and never reads: hung up as a telnet
// caller is, once its output has waited 10 s; the door ends.
void never_reads(Web& w) {
    WebSocketClient c(w.web_port, "", source(25, 0, 1), 4096);
    sign_up(c, "Sloth");
    c.wait_for("FAKE DOOR node 1\r\n> ");
    auto start = Clock::now();
    std::string line = std::string(900, 'x') + "\r";
    while (ms_since(start) < 2000) {
        pollfd p = {c.fd(), POLLOUT, 0};
        if (poll(&p, 1, 20) > 0) c.send(line);
    }
    w.check_after();
    bool ended = false;
    for (int waited = 0; waited < 25000 && !ended; waited += 100) {
        sleep_ms(100);
        ended = w.server.log().find("the door ended after the end order (caller gone") !=
                std::string::npos;
    }
    EXPECT_TRUE(ended) << w.server.log();
}

// Pages of other sites, clients that name no page or not the game's
// protocol: no WebSocket.
void wrong_origins(Web& w) {
    for (const char* origin : {"http://elsewhere.test", "-", "null", "http://127.0.0.1"}) {
        WebSocketClient c(w.web_port, origin, source(26, 0, 1));
        EXPECT_FALSE(c.open()) << origin;
    }
    Raw r(source(26, 0, 2), w.web_port);
    r.send_all("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(w.web_port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               "Origin: http://127.0.0.1:" +
               std::to_string(w.web_port) + "\r\n\r\n");
    std::string got;
    read_until_closed(r.fd, 2000, &got);
    EXPECT_EQ(got.find(" 101 "), std::string::npos) << "no protocol named: " << got;
}

// The logins in progress of one address are the telnet path's three.
void four_from_one_address(Web& w) {
    std::vector<std::unique_ptr<WebSocketClient>> c;
    for (int i = 0; i < 3; i++) {
        c.push_back(std::make_unique<WebSocketClient>(w.web_port, "", source(27, 0, 1)));
        EXPECT_NE(c.back()->wait_for("Enter your name: ", 3000), "");
    }
    WebSocketClient fourth(w.web_port, "", source(27, 0, 1));
    EXPECT_NE(
        fourth.wait_for("Too many connections from your address; please call again later.", 3000),
        "");
    EXPECT_TRUE(fourth.closed_by_server(3000));
}

// The login time of the telnet path: a WebSocket that says nothing is
// closed, and its address serves a penalty.
void says_nothing(Web& w) {
    WebSocketClient c(w.web_port, "", source(28, 0, 1));
    c.wait_for("Enter your name: ");
    auto t0 = Clock::now();
    EXPECT_TRUE(c.closed_by_server(5000));
    EXPECT_GE(ms_since(t0), 1500);
    WebSocketClient again(w.web_port, "", source(28, 0, 1));
    EXPECT_NE(again.wait_for(
                  "Too many unfinished logins from your address; please call again later.", 3000),
              "");
}

// Behind a reverse proxy of --web-proxy the caller's address is the last
// of X-Forwarded-For: four callers of one address are refused as four from
// one address would be, four of four addresses are not; from anywhere else
// the header counts for nothing.
void behind_a_proxy(Web& w) {
    auto via = [&](const std::string& from, const std::string& forwarded) {
        return std::make_unique<WebSocketClient>(
            w.web_port, "", from, 0, "X-Forwarded-For: 198.51.100.1, " + forwarded + "\r\n");
    };
    std::vector<std::unique_ptr<WebSocketClient>> held;
    for (int i = 1; i <= 4; i++) {
        held.push_back(via(source(29, 0, 1), "203.0.113." + std::to_string(i)));
        EXPECT_NE(held.back()->wait_for("Enter your name: ", 3000), "") << i;
    }
    for (int i = 0; i < 3; i++) {
        held.push_back(via(source(29, 0, 1), "203.0.113.9"));
        EXPECT_NE(held.back()->wait_for("Enter your name: ", 3000), "");
    }
    auto fourth = via(source(29, 0, 1), "203.0.113.9");
    EXPECT_NE(fourth->wait_for("Too many connections from your address", 3000), "");
    held.clear();
    for (int i = 1; i <= 3; i++) {
        held.push_back(via(source(29, 0, 2), "203.0.113." + std::to_string(i)));
        EXPECT_NE(held.back()->wait_for("Enter your name: ", 3000), "") << i;
    }
    auto not_a_proxy = via(source(29, 0, 2), "203.0.113.4");
    EXPECT_NE(not_a_proxy->wait_for("Too many connections from your address", 3000), "");
}

struct Row {
    const char* name;
    std::vector<std::string> options;
    std::function<void(Web&)> act;
};

const Row kRows[] = {
    {"RandomBytes", {}, junk},
    {"HttpFloodFromOneAddress", {}, http_flood},
    {"HeadersThatNeverEnd", {}, headers_never_end},
    {"HeaderTooLarge", {}, huge_header},
    {"FrameTooLarge", {}, huge_frame},
    {"NeverReadsInTheGame", {"--nodes", "2"}, never_reads},
    {"WrongOriginOrProtocol", {}, wrong_origins},
    {"FourWebSocketsFromOneAddress", {}, four_from_one_address},
    {"WebSocketThatSaysNothing", {"--login-time", "2s"}, says_nothing},
    {"BehindAProxy", {"--web-proxy", "127.29.0.1"}, behind_a_proxy},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class HostileWebCaller : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(HostileWebCaller, LeavesTheServerServing) {
    Web w;
    w.start(GetParam().options);
    ASSERT_GT(w.web_port, 0);
    GetParam().act(w);
    w.check_after();
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileWebCaller, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });
