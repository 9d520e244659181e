// skyhost serve against hostile callers: what scanners send, callers who
// never read, never answer or never leave, floods of connections, password
// guessing from several addresses, two logins of one user racing, and a
// crowd of silent connections; at the SSH front door, bad versions,
// garbage, slow and half-done handshakes and floods before the login; and
// the web port (--web) against what scanners and broken clients send there
// (junk, a flood of HTTP connections, headers that never end or never
// stop, a WebSocket frame too long, a WebSocket that never reads, the
// wrong Origin), with the limits of the telnet path holding for WebSocket
// callers; and the RLOGIN port (--rlogin, member BBSes HB on 127.60.0.0/16
// and HC on 127.63.0.0/16) against headers that never end, garbage, absurd
// window sizes, crowds from addresses that are no member's and from the
// member's, and a member's address that brings fresh names without end;
// and the metrics listener (--metrics) against a crowd that says nothing,
// requests that never end or come a byte at a time, and a flood of scrapes.
// Every caller comes from a loopback address of its own (127.x.y.z), so
// that limits per address can be shown.
//
// After every row of a table the server must still greet a fresh caller
// at once (on the web port: serve the page and greet a fresh WebSocket
// caller), its memory must be where it was, and its log must not have
// grown by more than a few lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "skyhost/registry/bbs_members.h"
#include "tests/skyhost_support/rlogin_caller.h"
#include "tests/skyhost_support/ssh_caller.h"
#include "tests/skyhost_support/testing.h"
#include "tests/time_scale.h"
#include "tests/websocket_client.h"

using namespace skyhost::testing;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef __SANITIZE_ADDRESS__
// The sanitizer build runs several times slower, and its allocator keeps
// about 8 MB of caches once a few thousand connections have come and gone.
constexpr int kGreetMs = 300;
constexpr int kSshGreetMs = 1500;  // a key exchange and a login in between
constexpr long kRssSlackKb = 16384;
#else
constexpr int kGreetMs = 100;
constexpr int kSshGreetMs = 500;
constexpr long kRssSlackKb = 4096;
#endif
constexpr size_t kLogSlack = 4096;

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sends `bytes` again and again for `ms` without reading anything.
void flood(int fd, const std::string& bytes, int ms) {
    auto start = Clock::now();
    while (ms_since(start) < ms) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
            return;
    }
}

// Sends `bytes` again and again until the server has taken nothing for
// `still_ms` (its queues are full and it has stopped reading), or for at
// most `max_ms`: a busy machine takes longer to fill them.
void flood_until_held(int fd, const std::string& bytes, int still_ms, int max_ms) {
    auto start = Clock::now(), last_taken = start;
    while (ms_since(start) < max_ms && ms_since(last_taken) < still_ms) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) last_taken = Clock::now();
        if (n < 0 && errno != EAGAIN) return;
    }
}

// Reads what the server sends for up to `ms` into `got`; true when the
// server closed the connection.
bool read_until_closed(int fd, int ms, std::string* got = nullptr) {
    auto start = Clock::now();
    while (ms_since(start) < ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        if (got != nullptr) got->append(buf, static_cast<size_t>(n));
    }
    return false;
}

std::string read_all_of(int fd, int ms) {
    std::string got;
    read_until_closed(fd, ms, &got);
    return got;
}

// What the server sent up to the end of its stream, and whether that end
// was an orderly one (a FIN) rather than a reset, which on a slow link can
// overtake the last line and drop it.
struct Ending {
    std::string got;
    bool orderly = false;
};
Ending read_to_the_end(int fd, int ms) {
    Ending e;
    auto start = Clock::now();
    while (ms_since(start) < ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            e.got.append(buf, static_cast<size_t>(n));
            continue;
        }
        e.orderly = n == 0;
        return e;
    }
    return e;
}

// A raw connection that the test closes however the row wants.
struct Raw {
    int fd = -1;
    Raw(const std::string& source, int port, int receive_buffer = 0)
        : fd(connect_from(source, port, receive_buffer)) {}
    ~Raw() {
        if (fd >= 0) close(fd);
    }
    void send_all(const std::string& bytes) const {
        if (fd >= 0) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void reset() {  // closes with a RST instead of a FIN
        struct linger l = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd);
        fd = -1;
    }
    // 1 when the server closed within `timeout_ms`; what it sent is read and dropped.
    bool closed_by_server(int timeout_ms) const { return read_until_closed(fd, timeout_ms); }
};

std::string source(int a, int b, int c) {
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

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

// The server with its figures at the start, and the checks after a row.
struct Hostile {
    GameDirFixture game;
    ServerProcess server;
    bool ssh = false;  // the rows of the SSH front door
    int port = 0;      // of the front door under test
    int web_port = 0;
    long rss_start = 0;
    size_t log_start = 0;
    int fresh = 0;

    void start(std::vector<std::string> extra = {}) {
        for (auto [tag, from] : {std::pair<const char*, const char*>{"HB", "127.60.0.0/16"},
                                 {"HC", "127.63.0.0/16"}}) {
            Child member;
            member.start(skyhost_program(), {"bbs", game.path, "add", tag, "--from", from});
            ASSERT_EQ(member.wait_exit(), 0) << member.error_output();
        }
        std::vector<std::string> args = {"--door", fake_door_program(), "--web", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildOptions o;
        // Freed memory goes back at once under the sanitizer, so that its
        // quarantine does not pass for growth.
        const char* asan = getenv("ASAN_OPTIONS");
        o.env = {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                 "quarantine_size_mb=4"};
        server.telnet = !ssh;
        server.ssh = ssh;
        server.rlogin = !ssh;
        server.start(game.path, args, o);
        port = ssh ? server.ssh_port : server.port;
        std::string log = server.log();
        size_t at = log.find("web page on http://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << log;
        web_port = atoi(log.c_str() + at + 29);
        greets_fresh_caller();  // the first caller warms the server up
        sleep_ms(100);          // and is gone before the row begins
        rss_start = rss_kb(server.child.pid());
        log_start = server.log().size();
    }
    // A fresh caller on each port: a telnet caller, a page, a WebSocket.
    void greets_fresh_caller() {
        if (ssh) return greets_fresh_ssh_caller();
        auto t0 = Clock::now();
        TelnetCaller c(server.port, "xterm", source(250, 0, ++fresh));
        std::string seen = c.wait_for("Enter your name: ", 5000);
        int64_t ms = ms_since(t0);
        EXPECT_NE(seen.find("Enter your name: "), std::string::npos);
        EXPECT_LE(ms, kGreetMs) << "a fresh caller waited " << ms << " ms for the greeting";
        t0 = Clock::now();
        std::string page = http_get(web_port, source(250, 1, fresh));
        EXPECT_EQ(page.find("HTTP/1.1 200"), 0u) << page.substr(0, 200);
        WebSocketClient w(web_port, "", source(250, 2, fresh));
        EXPECT_TRUE(w.open()) << w.status();
        seen = w.wait_for("Enter your name: ", 5000);
        ms = ms_since(t0);
        EXPECT_NE(seen.find("Enter your name: "), std::string::npos);
        EXPECT_LE(ms, 2 * kGreetMs)
            << "a fresh web caller waited " << ms << " ms for the page and the greeting";
        t0 = Clock::now();
        RloginCaller r(server.rlogin_port, source(60, 250, fresh));
        r.header("fresh", "[HB]Fresh" + std::to_string(fresh));
        EXPECT_EQ(r.first_byte(2000), 0);
        ms = ms_since(t0);
        EXPECT_LE(ms, kGreetMs) << "a fresh RLOGIN caller waited " << ms << " ms for the session";
    }
    // A new caller over SSH: the key exchange, the new-user name and the
    // dialogue's first question.
    void greets_fresh_ssh_caller() {
        auto t0 = Clock::now();
        SshCaller c(server.ssh_port, "new", source(250, 0, ++fresh));
        ASSERT_TRUE(c.connect()) << c.error() << "\n" << server.log();
        ASSERT_EQ(c.none(), SSH_AUTH_SUCCESS);
        ASSERT_TRUE(c.open_channel() && c.pty("xterm") && c.shell());
        std::string seen = c.wait_for("Enter your name: ", 5000);
        int64_t ms = ms_since(t0);
        EXPECT_NE(seen.find("Enter your name: "), std::string::npos);
        EXPECT_LE(ms, kSshGreetMs) << "a fresh SSH caller waited " << ms << " ms";
    }
    void check_after() {
        greets_fresh_caller();
        long rss = rss_kb(server.child.pid());
        EXPECT_GT(rss, 0) << "the server is gone";
        if (!under_emulator(server.child.pid())) {
            EXPECT_LT(rss - rss_start, kRssSlackKb)
                << "RSS " << rss_start << " -> " << rss << " kB";
        }
        std::string log = server.log();
        EXPECT_LT(log.size() - log_start, kLogSlack)
            << "the log grew by " << log.size() - log_start << " bytes:\n"
            << log.substr(log_start, 2000);
    }
};

// A telnet or WebSocket caller signs up.
template <class Caller>
void sign_up(Caller& c, const std::string& name, const std::string& password,
             bool greeted = false) {
    if (!greeted) c.wait_for("Enter your name: ");
    c.line(name);
    c.wait_for("Create it? (Y/N) ");
    c.send("y");
    c.wait_for("Choose a password: ");
    c.line(password);
    c.wait_for("Repeat the password: ");
    c.line(password);
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(r() & 0xFF);
    return s;
}

// The start of a TLS 1.2 ClientHello as a scanner sends it.
std::string client_hello() {
    std::string h = std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11);
    h += random_bytes(32, 7);
    h += std::string("\x00\x00\x20\xc0\x2b\xc0\x2f\x00\x9e\xcc\xa9\x01\x00\x00\x58\x00\x00", 17);
    return h;
}

struct Row {
    const char* name;
    std::vector<std::string> options;
    std::function<void(Hostile&)> act;
};

const std::vector<std::string> kProbeOptions = {"--nodes", "2", "--login-time", "2s"};

void connect_and_close(Hostile& h, bool reset) {
    for (int i = 1; i <= 10; i++) {
        Raw r(source(10, 0, i), h.server.port);
        if (reset) r.reset();
    }
    sleep_ms(2500);  // past the login time of every one of them
}

// Holds connections open without a word, sending `what` first, until the
// end of the row; `closed` says whether the server must have closed them.
void send_and_hold(Hostile& h, const std::string& what, bool closed) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 1; i <= 3; i++) {
        held.push_back(std::make_unique<Raw>(source(11, 0, i), h.server.port));
        held.back()->send_all(what);
    }
    if (closed) {
        for (auto& r : held)
            EXPECT_TRUE(r->closed_by_server(2000)) << "the server kept the connection";
        return;
    }
    sleep_ms(200);
    h.check_after();  // while they are held
}

void burst(Hostile& h) {
    std::vector<int> fds;
    for (int i = 0; i < 1000; i++)
        fds.push_back(connect_from(source(12, 0, 1), h.server.port));
    for (int fd : fds)
        if (fd >= 0) close(fd);
    sleep_ms(300);
}

void connect_close_loop(Hostile& h) {
    auto start = Clock::now();
    while (ms_since(start) < 2000)
        Raw r(source(13, 0, 1), h.server.port);
    sleep_ms(300);
}

// Four callers before the login who type and never read (a receive window
// of 4 KiB).
void type_without_reading(Hostile& h, const std::string& what) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 1; i <= 4; i++)
        held.push_back(std::make_unique<Raw>(source(14, 0, i), h.server.port, 4096));
    std::vector<std::thread> threads;
    for (auto& r : held)
        threads.emplace_back([&r, what] { flood(r->fd, what, 2000); });
    for (std::thread& t : threads)
        t.join();
    h.check_after();
}

// 1 when the log says within `ms` that a door ended after the end order
// of a hang-up.
bool door_ends_after_hang_up(const ServerProcess& server, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (server.log().find("the door ended after the end order (caller gone") !=
            std::string::npos)
            return true;
        sleep_ms(100);
    }
    return false;
}

void never_read_in_game(Hostile& h) {
    // A receive window of 4 KiB on an Ethernet link's segments (set before
    // connect: loopback's kernel would otherwise hold some 4 MB of the
    // server's output, more than an emulated door echoes in the wait).
    TelnetCaller c(h.server.port, "xterm", source(15, 0, 1), false, 4096);
    sign_up(c, "Sloth", "sloth-pass");
    c.wait_for("FAKE DOOR node 1\r\n> ");
    const std::string line = std::string(1000, 'x') + "\r";
    flood_until_held(c.fd, line, 1000, 8000);
    h.check_after();
    // A caller who takes nothing for long enough is hung up; the door gets
    // the end order as for any hang-up, and ends. A loaded machine may
    // pause the server's reading before its queue is full, so the caller
    // goes on typing whenever the server takes its bytes. The hang-up
    // comes kOutputStallMs after the queue filled, and the door's end
    // within its grace after that: the wait is bounded by the clock (each
    // round takes up to a second), well inside ctest's limit of the test,
    // so that a door that never ends shows the server's log.
    bool ended = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(20000));
    while (!ended && Clock::now() < deadline) {
        ended = door_ends_after_hang_up(h.server, 500);
        if (!ended) flood_until_held(c.fd, line, 500, 500);
    }
    EXPECT_TRUE(ended) << h.server.log();
}

void never_answer_box_line(Hostile& h) {
    add_user(h.game, "Quiet", "quiet-pass");
    TelnetCaller c(h.server.port, "dumb-terminal", source(16, 0, 1));
    c.wait_for("Enter your name: ");
    c.line("Quiet");
    c.wait_for("Password: ");
    c.line("quiet-pass");
    c.wait_for("Do you see a box line here?");
    EXPECT_TRUE(c.closed(5000)) << "the question has no time limit";
}

void same_user_twice(Hostile& h) {
    add_user(h.game, "Twin", "twin-pass");
    TelnetCaller a(h.server.port, "dumb-terminal", source(17, 0, 1));
    TelnetCaller b(h.server.port, "dumb-terminal", source(17, 0, 2));
    for (TelnetCaller* c : {&a, &b}) {
        c->wait_for("Enter your name: ");
        c->line("Twin");
        c->wait_for("Password: ");
        c->line("twin-pass");
    }
    a.wait_for("Do you see a box line here?");
    b.wait_for("Do you see a box line here?");
    a.send("y");
    b.send("y");
    a.drain(500);
    b.drain(500);
    int starts = 0;
    for (const std::string& l : fake_door_log(h.game.path))
        starts += l.rfind("start ", 0) == 0;
    EXPECT_EQ(starts, 1) << "doors started for one user";
    std::string both = a.text + b.text;
    EXPECT_NE(both.find("Twin is already on line"), std::string::npos) << both;
}

void guess_passwords(Hostile& h) {
    add_user(h.game, "Bob", "right-password");
    std::vector<int64_t> answer_ms;
    int guess = 0;
    for (int address = 1; address <= 2; address++) {
        TelnetCaller c(h.server.port, "xterm", source(18, 0, address));
        for (int i = 0; i < 3 && guess < 5; i++, guess++) {
            c.wait_for("Enter your name: ", 20000);
            c.line("Bob");
            c.wait_for("Password: ");
            auto t0 = Clock::now();
            c.line("guess-" + std::to_string(guess));
            c.wait_for("Wrong name or password.", 20000);
            answer_ms.push_back(ms_since(t0));
        }
    }
    ASSERT_EQ(answer_ms.size(), 5u);
    // The first three are answered at once; then the account's guesses are
    // delayed by 1 s, then 2 s, from whichever address they come.
    EXPECT_GE(answer_ms[3], 900) << "fourth guess";
    EXPECT_GE(answer_ms[4], 1900) << "fifth guess";
    std::string log = h.server.log();
    size_t first = log.find("lockout");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("lockout", first + 1), std::string::npos) << "logged once:\n" << log;
}

// --- the web port ---------------------------------------------------------------

void web_junk(Hostile& w) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 1; i <= 3; i++) {
        held.push_back(std::make_unique<Raw>(source(20, 0, i), w.web_port));
        held.back()->send_all(random_bytes(4096, static_cast<unsigned>(i)));
    }
    for (auto& r : held)
        EXPECT_TRUE(read_until_closed(r->fd, 3000)) << "the server kept the connection";
}

// 300 requests from one address as fast as it can: past 60 connections a
// minute it is refused with a 503 that says why, and an orderly end, while
// others get the page.
void http_flood(Hostile& w) {
    int answered = 0, refused = 0;
    for (int i = 0; i < 300; i++) {
        std::string got = http_get(w.web_port, source(21, 0, 1));
        answered += got.find("HTTP/1.1 200") == 0;
        refused += got.find("HTTP/1.1 503") == 0 &&
                   got.find(
                       "Too many connections from your address; please try again in a "
                       "minute.") != std::string::npos;
    }
    EXPECT_LE(answered, 60);
    EXPECT_GE(answered, 50);
    EXPECT_EQ(answered + refused, 300);
    Raw r(source(21, 0, 1), w.web_port);
    r.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + std::string(8192, 'x'));
    sleep_ms(100);
    EXPECT_TRUE(read_to_the_end(r.fd, 3000).orderly) << "reset";
    EXPECT_NE(http_get(w.web_port, source(21, 0, 2)).find("HTTP/1.1 200"), std::string::npos);
}

// Connections that begin a request and never finish its headers are
// closed, and only 16 of them from one address are held at a time.
void headers_never_end(Hostile& w) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 20; i++) {
        held.push_back(std::make_unique<Raw>(source(22, 0, 1), w.web_port));
        held.back()->send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    int refused = 0;
    for (size_t i = 16; i < held.size(); i++)
        refused += read_until_closed(held[i]->fd, 500);
    EXPECT_EQ(refused, 4) << "past 16 at once from one address";
    auto t0 = Clock::now();
    for (size_t i = 0; i < 16; i++)
        EXPECT_TRUE(read_until_closed(held[i]->fd, 15000)) << "held for ever";
    EXPECT_LE(ms_since(t0), 13000);
}

void huge_header(Hostile& w) {
    Raw r(source(23, 0, 1), w.web_port);
    r.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(64 * 1024, 'c') +
               "\r\n\r\n");
    std::string got;
    EXPECT_TRUE(read_until_closed(r.fd, 3000, &got));
    EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got.substr(0, 200);
}

// A frame announced as a megabyte: the WebSocket is closed once more than
// a message's worth has come (close code 1009, too big).
void huge_frame(Hostile& w) {
    WebSocketClient c(w.web_port, "", source(24, 0, 1));
    ASSERT_TRUE(c.open());
    c.wait_for("Enter your name: ");
    c.send_header(1 << 20);
    c.send_raw(std::string(16 * 1024, 'a'));
    EXPECT_TRUE(c.closed_by_server(3000));
    EXPECT_EQ(c.close_code, 1009);
}

// A message of 200 KB sent in fragments of 100 bytes: the limit of a
// message holds for the whole of it, so the WebSocket is closed (1009)
// once more than 4 KiB of it have come.
void fragmented_message(Hostile& w) {
    WebSocketClient c(w.web_port, "", source(24, 0, 2));
    ASSERT_TRUE(c.open());
    c.wait_for("Enter your name: ");
    const std::string piece(100, 'f');
    c.send_frame(2, false, piece);
    for (int i = 1; i < 2000; i++)
        c.send_frame(0, i == 1999, piece);
    EXPECT_TRUE(c.closed_by_server(3000));
    EXPECT_EQ(c.close_code, 1009);
}

// A client frame without a mask is no browser's: the WebSocket is closed
// (RFC 6455 5.1, 1002) and its bytes never reach the caller's session.
void unmasked_frame(Hostile& w) {
    WebSocketClient c(w.web_port, "", source(24, 0, 3));
    ASSERT_TRUE(c.open());
    c.wait_for("Enter your name: ");
    c.send_frame(2, true, "Unmasked\r", false);
    EXPECT_TRUE(c.closed_by_server(3000));
    EXPECT_EQ(c.close_code, 1002);
    EXPECT_EQ(w.server.log().find("Unmasked"), std::string::npos);
}

// The page serves its own files and no others: each under the name the
// page gives it (the hash of its content in it), the page itself, the
// browsers' icon and the scoreboard; not the files' own names, their
// compressed forms by name, the list of the page's files, the installed
// font or anything beside the page in its folder.
void only_its_own_files(Hostile& w) {
    std::string index = http_get(w.web_port, source(23, 1, 1), "/");
    ASSERT_EQ(index.find("HTTP/1.1 200"), 0u) << index;
    std::vector<std::string> named;  // src="..." and href="..." of the page
    for (const char* attribute : {"src=\"", "href=\""})
        for (size_t at = index.find(attribute); at != std::string::npos;
             at = index.find(attribute, at + 1)) {
            size_t from = at + strlen(attribute);
            named.push_back("/" + index.substr(from, index.find('"', from) - from));
        }
    ASSERT_EQ(named.size(), 8u) << index;
    std::vector<std::string> served = named;
    served.insert(served.end(), {"/index.html", "/favicon.ico", "/scores", "/scores.json"});
    for (const std::string& path : served)
        EXPECT_EQ(http_get(w.web_port, source(23, 1, 1), path).find("HTTP/1.1 200"), 0u) << path;
    std::string xterm;
    for (const std::string& path : named)
        if (path.rfind("/xterm.", 0) == 0 && path.size() > 3 &&
            path.substr(path.size() - 3) == ".js")
            xterm = path;
    ASSERT_FALSE(xterm.empty()) << index;
    for (const std::string& path :
         {std::string("/skyraid.js"), std::string("/xterm.js"), std::string("/xterm.css"),
          xterm + ".gz", xterm + ".br", std::string("/page.files"),
          std::string("/DejaVuSansMono.LICENSE"), std::string("/font/DejaVuSansMono.ttf"),
          std::string("/font/"), std::string("/package.json"), std::string("/../CMakeLists.txt"),
          std::string("/%2e%2e/CMakeLists.txt"), std::string("/index.html/x"), xterm + "/",
          std::string("/scores/x"), std::string("/scores.json.gz")})
        EXPECT_EQ(http_get(w.web_port, source(23, 1, 2), path).find("HTTP/1.1 200"),
                  std::string::npos)
            << path;
}

// Clients that ask for the page's largest file and the scoreboard again
// and again on one connection each and never read the answers: each holds
// one answer at a time, shared and not copied, so the server's memory stays
// as it was; a connection whose answer makes no progress for 10 s is
// closed, and the next client gets the page.
void http_never_reads(Hostile& w) {
    std::string index = http_get(w.web_port, source(27, 0, 1), "/");
    size_t at = index.find("src=\"xterm.");
    ASSERT_NE(at, std::string::npos) << index;
    std::string xterm = index.substr(at + 5, index.find('"', at + 5) - at - 5);
    std::string requests;
    for (int i = 0; i < 50; i++)
        requests += "GET /" + xterm + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                    "GET /scores HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // As many as one address may hold at once.
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 16; i++) {
        held.push_back(std::make_unique<Raw>(source(27, 0, 2), w.web_port, 4096));
        held.back()->send_all(requests);
    }
    sleep_ms(1000);
    long rss = rss_kb(w.server.child.pid());
    EXPECT_LT(rss - w.rss_start, kRssSlackKb) << "RSS " << w.rss_start << " -> " << rss << " kB";
    // Closed by the server, seen without reading (which would let it go on).
    auto open = [&] {
        int n = 0;
        for (auto& r : held) {
            tcp_info info = {};
            socklen_t size = sizeof info;
            getsockopt(r->fd, IPPROTO_TCP, TCP_INFO, &info, &size);
            n += info.tcpi_state == TCP_ESTABLISHED;
        }
        return n;
    };
    auto t0 = Clock::now();
    while (open() > 0 && ms_since(t0) < 16000)
        sleep_ms(100);
    EXPECT_EQ(open(), 0) << "held for ever";
    EXPECT_LE(ms_since(t0), 15000);
    EXPECT_EQ(http_get(w.web_port, source(27, 0, 2)).find("HTTP/1.1 200"), 0u)
        << "the address's connections are not given back";
}

// A caller in the game who types and never reads: hung up as a telnet
// caller is, once its output has waited 10 s; the door ends.
void web_never_reads(Hostile& w) {
    WebSocketClient c(w.web_port, "", source(25, 0, 1), 4096);
    sign_up(c, "Sloth", "sloth-pass");
    c.wait_for("FAKE DOOR node 1\r\n> ");
    auto start = Clock::now();
    std::string line = std::string(900, 'x') + "\r";
    while (ms_since(start) < 2000) {
        pollfd p = {c.fd(), POLLOUT, 0};
        if (poll(&p, 1, 20) > 0) c.send(line);
    }
    w.check_after();
    EXPECT_TRUE(door_ends_after_hang_up(w.server, 25000)) << w.server.log();
}

// Pages of other sites, clients that name no page or not the game's
// protocol: no WebSocket.
void wrong_origins(Hostile& w) {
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
void four_from_one_address(Hostile& w) {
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
void says_nothing(Hostile& w) {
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
void behind_a_proxy(Hostile& w) {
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

// --- the RLOGIN port -------------------------------------------------------------

// Headers that never end: the member's connections that send part of one
// are held no longer than the header's 10 s, while the server serves
// others; one whose field passes its bound is closed at once.
void rlogin_header_never_ends(Hostile& h) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 1; i <= 3; i++) {
        held.push_back(std::make_unique<Raw>(source(60, 1, i), h.server.rlogin_port));
        held.back()->send_all(std::string("\0goose\0[HB]Go", 14));
    }
    Raw endless(source(60, 2, 1), h.server.rlogin_port);
    endless.send_all(std::string(1, '\0') + std::string(4096, 'x'));
    EXPECT_TRUE(endless.closed_by_server(1000)) << "a field past its bound";
    h.check_after();  // while they are held
    auto t0 = Clock::now();
    for (auto& r : held)
        EXPECT_TRUE(r->closed_by_server(12000)) << "held for ever";
    EXPECT_LE(ms_since(t0), 11000);
}

// Garbage: from the member's address (no NUL first, or fields of random
// bytes) closed at once; from anywhere else refused with one line.
void rlogin_garbage(Hostile& h) {
    for (int i = 1; i <= 3; i++) {
        Raw member(source(60, 3, i), h.server.rlogin_port);
        member.send_all((i == 1 ? "G" : std::string(1, '\0')) +
                        random_bytes(4096, static_cast<unsigned>(i)));
        EXPECT_TRUE(member.closed_by_server(2000)) << "the server kept the connection";
        Raw stranger(source(61, 0, i), h.server.rlogin_port);
        stranger.send_all(random_bytes(4096, static_cast<unsigned>(i)));
        EXPECT_EQ(read_all_of(stranger.fd, 2000),
                  "\x01This server takes RLOGIN callers from its member BBSes only.\r\n");
    }
}

// Window sizes no terminal has (0 rows, 65535 columns), and one cut in
// two around nothing: none of their bytes reaches the door, the line typed
// after them does, whole.
void rlogin_absurd_window(Hostile& h) {
    RloginCaller c(h.server.rlogin_port, source(60, 4, 1));
    c.header("odd", "[HB]Odd");
    c.wait_for("FAKE DOOR node ");
    c.wait_for("> ");
    c.window(0, 65535);
    c.window(65535, 65535);
    c.send(std::string("\xFF\xFFss\x00", 5));
    c.send(std::string("\x19\x00\x50\x00\x00\x00\x00", 7));
    c.line("hello");
    c.wait_for("you typed [hello]");
    h.check_after();
}

// 300 connections from 30 addresses that are no member's: each refused at
// once with its line, counted in the log's lines, not logged one by one.
void rlogin_strangers(Hostile& h) {
    int refused = 0;
    for (int i = 0; i < 300; i++) {
        Raw r(source(62, i % 30, 1), h.server.rlogin_port);
        r.send_all(std::string("\0x\0[HB]x\0ansi\0", 14));
        refused += read_all_of(r.fd, 1000).find("member BBSes only") != std::string::npos;
    }
    EXPECT_EQ(refused, 300);
}

// The member's address carries all of its callers: 30 connections a
// minute are not refused as ten would be from another address, and its
// logins in progress are bounded by its quota (a quarter of 16 nodes).
void rlogin_member_crowd(Hostile& h) {
    for (int i = 0; i < 30; i++) {
        Raw r(source(60, 5, 1), h.server.rlogin_port);
        r.send_all(std::string("\0x\0[HB]x", 9));  // never finished: no session
        std::string got;
        read_until_closed(r.fd, 30, &got);
        EXPECT_EQ(got, "") << "connection " << i;
    }
    sleep_ms(200);  // every one of them closed
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 4; i++)
        held.push_back(std::make_unique<Raw>(source(60, 5, 2), h.server.rlogin_port));
    Raw fifth(source(60, 5, 2), h.server.rlogin_port);
    EXPECT_EQ(read_all_of(fifth.fd, 1000),
              "Too many connections from your address; please call again later.\r\n");
}

// What a connection gets until one of `texts` comes, it closes, or `ms`
// pass.
std::string read_until(int fd, const std::vector<std::string>& texts, int ms) {
    std::string got;
    auto start = Clock::now();
    while (ms_since(start) < ms) {
        for (const std::string& t : texts)
            if (got.find(t) != std::string::npos) return got;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string rlogin_header(const std::string& server_user) {
    return std::string("\0x\0", 3) + server_user + std::string("\0ansi/38400\0", 12);
}

// One address of a member sends fresh names, eight arrivals at a time, as
// fast as the member's node quota lets them in: the member gets no more
// than its new accounts of an hour, every further fresh name is refused
// with its line and only counted; a caller it has, another member's new
// caller and a sign-up get in; `users prune --unplayed 0` gives the
// accounts that never enlisted back, and fresh names get in again.
void rlogin_fresh_names(Hostile& h) {
    const std::string kRefused = "no more new pilots here for now";
    int admitted = 0, refused = 0, tried = 0;
    std::string first_in;
    size_t log_before = h.server.log().size();
    // Until the bounds have refused two waves' worth (a slow machine lets
    // fewer in a wave, as the doors before end later), or for good.
    for (int wave = 0; refused < 16 && wave < 150; wave++) {
        std::vector<std::unique_ptr<Raw>> arrivals;
        std::vector<std::string> names;
        for (int i = 0; i < 8; i++) {
            names.push_back("[HB]Zk" + std::to_string(tried++));
            arrivals.push_back(std::make_unique<Raw>(source(60, 6, 1), h.server.rlogin_port));
            arrivals.back()->send_all(rlogin_header(names.back()));
        }
        for (size_t i = 0; i < arrivals.size(); i++) {
            std::string got = read_until(arrivals[i]->fd, {"FAKE DOOR", kRefused, "busy"}, 5000);
            if (got.find("FAKE DOOR") != std::string::npos) {
                admitted++;
                if (first_in.empty()) first_in = names[i];
            }
            refused += got.find(kRefused) != std::string::npos;
        }
    }
    EXPECT_LE(admitted, skyhost::kDefaultMemberAccountsPerHour) << "of " << tried;
    EXPECT_GT(refused, 0) << admitted << " fresh names of " << tried << " got in";
    Child list;
    list.start(skyhost_program(), {"users", h.game.path, "list"});
    EXPECT_EQ(list.wait_exit(), 0);
    size_t accounts = 0;
    for (size_t at = 0; (at = list.output().find("[HB]Zk", at)) != std::string::npos; at++)
        accounts++;
    EXPECT_LE(accounts, static_cast<size_t>(skyhost::kDefaultMemberAccountsPerHour));
    EXPECT_LT(h.server.log().size() - log_before, admitted * 600 + kLogSlack)
        << "refusals are counted, not logged one by one";
    ASSERT_FALSE(first_in.empty());
    for (auto [from, name] : {std::pair<std::string, std::string>{source(60, 6, 1), first_in},
                              {source(63, 0, 1), "[HC]Newcomer"}}) {
        Raw again(from, h.server.rlogin_port);
        again.send_all(rlogin_header(name));
        EXPECT_NE(read_until(again.fd, {"FAKE DOOR"}, 5000).find("FAKE DOOR"), std::string::npos)
            << name;
    }
    TelnetCaller c(h.server.port, "xterm", source(250, 9, 1));
    sign_up(c, "Honest", "honest-password");
    EXPECT_NE(c.wait_for("FAKE DOOR", 5000), "");
    Child prune;
    prune.start(skyhost_program(), {"users", h.game.path, "prune", "--unplayed", "0"});
    EXPECT_EQ(prune.wait_exit(), 0) << prune.error_output();
    EXPECT_NE(prune.output().find("never enlisted a pilot"), std::string::npos) << prune.output();
    Raw fresh(source(60, 6, 1), h.server.rlogin_port);
    fresh.send_all(rlogin_header("[HB]AfterPrune"));
    EXPECT_NE(read_until(fresh.fd, {"FAKE DOOR"}, 5000).find("FAKE DOOR"), std::string::npos);
    h.log_start = h.server.log().size();  // the callers who got in are logged
}

// Every refusal ends with its line and an orderly end of the stream,
// however much the client sent before reading: past an address's logins
// in progress (telnet and web), and at the RLOGIN port from an address of
// no member (before the session) and with a tag of no member (after it).
void refusals_end_with_their_line(Hostile& h) {
    const std::string ahead(8192, 'x');
    auto refused = [&](int port, const std::string& from, const std::string& first) {
        Raw r(from, port);
        r.send_all(first + ahead);
        sleep_ms(100);  // the server has read part of it, or none
        return read_to_the_end(r.fd, 3000);
    };
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 3; i++)
        held.push_back(std::make_unique<Raw>(source(40, 0, 1), h.server.port));
    sleep_ms(100);
    Ending telnet = refused(h.server.port, source(40, 0, 1), "");
    EXPECT_EQ(telnet.got, "Too many connections from your address; please call again later.\r\n");
    EXPECT_TRUE(telnet.orderly) << "telnet: reset";
    Ending stranger =
        refused(h.server.rlogin_port, source(61, 1, 1), std::string("\0x\0[HB]x\0ansi\0", 14));
    EXPECT_EQ(stranger.got, "\x01This server takes RLOGIN callers from its member BBSes only.\r\n");
    EXPECT_TRUE(stranger.orderly) << "RLOGIN before the session: reset";
    Ending wrong_tag =
        refused(h.server.rlogin_port, source(60, 6, 1), std::string("\0x\0[ZZ]x\0ansi\0", 14));
    EXPECT_NE(wrong_tag.got.find("member BBSes only.\r\n"), std::string::npos) << wrong_tag.got;
    EXPECT_TRUE(wrong_tag.orderly) << "RLOGIN after the session began: reset";
    std::vector<std::unique_ptr<WebSocketClient>> web;
    for (int i = 0; i < 3; i++) {
        web.push_back(std::make_unique<WebSocketClient>(h.web_port, "", source(40, 1, 1)));
        web.back()->wait_for("Enter your name: ", 3000);
    }
    WebSocketClient fourth(h.web_port, "", source(40, 1, 1));
    for (int i = 0; i < 8; i++)
        fourth.send(ahead.substr(0, 1000));
    EXPECT_NE(fourth.wait_for("Too many connections from your address", 3000), "");
    EXPECT_TRUE(read_to_the_end(fourth.fd(), 3000).orderly) << "web: reset";
}

// Names no caller may sign up with, without regard to case: the sysop's,
// the new-user names (new, and --ssh-new-user's) and the sysop's own list,
// skyhost.reserved, read again once it has changed. Other names sign up.
void reserved_names(Hostile& h) {
    h.game.write("skyhost.reserved", "# the league's officials\nReferee\n  Umpire \n");
    TelnetCaller c(h.server.port, "xterm", source(41, 0, 1));
    c.wait_for("Enter your name: ");
    for (const char* name : {"sysop", "Sysop", "NEW", "joiner", "referee", "UMPIRE"}) {
        c.line(name);
        EXPECT_NE(c.wait_for("That name is reserved.\r\n", 3000), "") << name;
        c.wait_for("Enter your name: ");
    }
    c.line("Regular");
    EXPECT_NE(c.wait_for("There is no account named Regular. Create it? (Y/N) ", 3000), "");
}

// Sign-ups have a budget per source and one for the server, each an hour:
// past them the name is refused with a line of its own before anything is
// hashed, and the caller may give another name (an account's own).
void signup_budgets(Hostile& h) {
    auto attempt = [&](const std::string& from, const std::string& name) {
        TelnetCaller c(h.server.port, "xterm", from);
        c.wait_for("Enter your name: ");
        c.line(name);
        std::string said = c.drain(500);
        if (said.find("Create it? (Y/N) ") == std::string::npos) return said;
        c.send("y");
        c.wait_for("Choose a password: ");
        c.line("budget-pass");
        c.wait_for("Repeat the password: ");
        c.line("budget-pass");
        return c.wait_for("Your account is ready.", 5000);
    };
    for (int i = 0; i < 3; i++)
        EXPECT_NE(attempt(source(45, 0, 1), "Budget" + std::to_string(i)), "") << i;
    EXPECT_NE(attempt(source(45, 0, 1), "Budget3")
                  .find("Too many new accounts from your address; please try again later.\r\n"
                        "Enter your name: "),
              std::string::npos);
    EXPECT_NE(attempt(source(45, 0, 2), "Budget4"), "");
    EXPECT_NE(attempt(source(45, 0, 3), "Budget5"), "");
    EXPECT_NE(attempt(source(45, 0, 4), "Budget6")
                  .find("No more new accounts can be made this hour; please try again later."),
              std::string::npos);
}

// --- the metrics listener (serve --metrics) ---------------------------------------------

const std::vector<std::string> kMetricsOptions = {"--metrics", "127.0.0.1:0"};

int metrics_port(const Hostile& h) {
    std::string log = h.server.log();
    size_t at = log.find("metrics on http://127.0.0.1:");
    return at == std::string::npos ? 0 : atoi(log.c_str() + at + 28);
}

// A scrape's answer, from an address of the row's own.
std::string scrape(int port, const std::string& from) {
    return http_get(port, from, "/metrics");
}

// Connections that say nothing: 16 are held at once, 4 from one address,
// the others closed at once; the held ones are closed within 5 s, and a
// scrape is answered again.
void metrics_silent_crowd(Hostile& h) {
    int port = metrics_port(h);
    ASSERT_GT(port, 0) << h.server.log();
    std::vector<std::unique_ptr<Raw>> held;
    for (int a = 1; a <= 8; a++)
        for (int i = 0; i < 5; i++)
            held.push_back(std::make_unique<Raw>(source(90, 0, a), port));
    sleep_ms(200);
    int closed_at_once = 0;
    for (auto& r : held)
        closed_at_once += r->closed_by_server(20);
    EXPECT_EQ(closed_at_once, 40 - 16) << "past 4 from an address, past 16 in all";
    auto t0 = Clock::now();
    for (auto& r : held)
        EXPECT_TRUE(r->closed_by_server(8000)) << "held for ever";
    EXPECT_LE(ms_since(t0), 7000);
    std::string got = scrape(port, source(90, 1, 1));
    EXPECT_EQ(got.find("HTTP/1.1 200 OK"), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("\nskyhost_metrics_refused_total 24\n"), std::string::npos);
}

// A request that never ends its head, or ends it a byte at a time too
// slowly: refused once it passes 4 KiB, closed at 5 s.
void metrics_endless_requests(Hostile& h) {
    int port = metrics_port(h);
    ASSERT_GT(port, 0) << h.server.log();
    Raw endless(source(91, 0, 1), port);
    endless.send_all("GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(8192, 'x'));
    Ending e = read_to_the_end(endless.fd, 3000);
    EXPECT_EQ(e.got.find("HTTP/1.1 431"), 0u) << e.got.substr(0, 100);
    Raw slow(source(91, 0, 2), port);
    auto t0 = Clock::now();
    std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    bool closed = false;
    for (size_t i = 0; i < request.size() && !closed; i++) {
        slow.send_all(request.substr(i, 1));
        closed = slow.closed_by_server(250);
    }
    EXPECT_TRUE(closed || slow.closed_by_server(3000)) << "a slow request held for ever";
    EXPECT_LE(ms_since(t0), 7000);
}

// Scrapes one after another as fast as they come: every one answered,
// and the callers of the game greeted as ever (check_after).
void metrics_scrape_flood(Hostile& h) {
    int port = metrics_port(h);
    ASSERT_GT(port, 0) << h.server.log();
    int answered = 0;
    for (int i = 0; i < 300; i++)
        answered += scrape(port, source(92, 0, 1 + i % 4)).find("HTTP/1.1 200 OK") == 0;
    EXPECT_EQ(answered, 300);
}

const Row kRows[] = {
    {"ConnectAndCloseBeforeTheGreeting", kProbeOptions,
     [](Hostile& h) { connect_and_close(h, false); }},
    {"ResetBeforeTheGreeting", kProbeOptions, [](Hostile& h) { connect_and_close(h, true); }},
    {"HalfOpenConnections", kProbeOptions, [](Hostile& h) { send_and_hold(h, "", false); }},
    {"BurstOfAThousandConnects", kProbeOptions, burst},
    {"ConnectAndCloseLoop", kProbeOptions, connect_close_loop},
    {"RandomBytes", kProbeOptions,
     [](Hostile& h) { send_and_hold(h, random_bytes(4096, 1), true); }},
    {"HttpRequest", kProbeOptions,
     [](Hostile& h) {
         send_and_hold(h, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: probe\r\n\r\n", true);
     }},
    {"TlsClientHello", kProbeOptions, [](Hostile& h) { send_and_hold(h, client_hello(), true); }},
    {"TypesWithoutReading",
     {"--login-time", "10s"},
     [](Hostile& h) { type_without_reading(h, std::string(5000, 'y') + "\r\n"); }},
    {"TogglesTerminalTypeWithoutReading",
     {"--login-time", "10s"},
     [](Hostile& h) {
         std::string toggle;
         for (int i = 0; i < 500; i++)
             toggle += "\xFF\xFB\x18\xFF\xFC\x18";
         type_without_reading(h, toggle);
     }},
    {"NeverReadsInTheGame", {"--nodes", "2"}, never_read_in_game},
    {"NeverAnswersTheBoxLineQuestion", kProbeOptions, never_answer_box_line},
    {"SameUserOnTwoConnections", {}, same_user_twice},
    {"GuessesPasswordsFromSeveralAddresses", {}, guess_passwords},
    {"RefusalsEndWithTheirLine", {}, refusals_end_with_their_line},
    {"ReservedNamesAtTheSignUp", {"--ssh-new-user", "Joiner"}, reserved_names},
    {"SignUpBudgets", {"--signups-per-hour", "5"}, signup_budgets},
    // The web port.
    {"WebRandomBytes", {}, web_junk},
    {"WebHttpFloodFromOneAddress", {}, http_flood},
    {"WebHeadersThatNeverEnd", {}, headers_never_end},
    {"WebHeaderTooLarge", {}, huge_header},
    {"WebFrameTooLarge", {}, huge_frame},
    {"WebMessageInSmallFragments", {}, fragmented_message},
    {"WebUnmaskedFrame", {}, unmasked_frame},
    {"WebServesOnlyItsOwnFiles", {}, only_its_own_files},
    {"WebAsksForFilesAndNeverReads", {}, http_never_reads},
    {"WebNeverReadsInTheGame", {"--nodes", "2"}, web_never_reads},
    {"WebWrongOriginOrProtocol", {}, wrong_origins},
    {"WebFourCallersFromOneAddress", {}, four_from_one_address},
    {"WebSilentWebSocket", {"--login-time", "2s"}, says_nothing},
    {"WebBehindAProxy", {"--web-proxy", "127.29.0.1"}, behind_a_proxy},
    // The RLOGIN port.
    {"RloginHeaderThatNeverEnds", {}, rlogin_header_never_ends},
    {"RloginGarbage", {}, rlogin_garbage},
    {"RloginAbsurdWindowSize", {"--nodes", "2"}, rlogin_absurd_window},
    {"RloginFromAddressesOfNoMember", {}, rlogin_strangers},
    {"RloginCrowdFromTheMember", {}, rlogin_member_crowd},
    {"RloginFreshNamesFromAMember", {}, rlogin_fresh_names},
    // The metrics listener.
    {"MetricsSilentCrowd", kMetricsOptions, metrics_silent_crowd},
    {"MetricsEndlessRequests", kMetricsOptions, metrics_endless_requests},
    {"MetricsScrapeFlood", kMetricsOptions, metrics_scrape_flood},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class HostileCaller : public ::testing::TestWithParam<Row> {};

// --- the SSH front door before the login ------------------------------------------------

const std::vector<std::string> kSshOptions = {"--nodes", "2", "--login-time", "2s"};

// Connections that send `what` and must be closed by the server; each
// counts against its source.
void ssh_send_and_see_closed(Hostile& h, const std::string& what) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 1; i <= 3; i++) {
        held.push_back(std::make_unique<Raw>(source(30, 0, i), h.port));
        held.back()->send_all(what);
    }
    for (auto& r : held)
        EXPECT_TRUE(r->closed_by_server(1500)) << "the server kept the connection";
}

// A banner sent a byte at a time, too slowly to finish in the login time.
void ssh_slow_banner(Hostile& h) {
    Raw r(source(31, 0, 1), h.port);
    std::string banner = "SSH-2.0-" + std::string(100, 's');
    auto start = Clock::now();
    bool closed = false;
    for (size_t i = 0; i < banner.size() && !closed; i++) {
        r.send_all(banner.substr(i, 1));
        closed = read_until_closed(r.fd, 100);
    }
    EXPECT_TRUE(closed || r.closed_by_server(3000));
    EXPECT_LT(ms_since(start), 4000) << "the login time ends it";
}

// Half-done handshakes: banners without a key exchange, and key exchanges
// without a login, held from many addresses at once; the server goes on
// serving, and the login time ends them all.
void ssh_half_done(Hostile& h) {
    std::vector<std::unique_ptr<Raw>> banners;
    for (int i = 1; i <= 60; i++) {
        banners.push_back(std::make_unique<Raw>(source(32, i / 3, i % 3 + 1), h.port));
        banners.back()->send_all("SSH-2.0-half\r\n");
    }
    std::vector<std::unique_ptr<SshCaller>> exchanged;
    for (int i = 1; i <= 30; i++) {
        exchanged.push_back(std::make_unique<SshCaller>(h.port, "nobody", source(33, i, 1)));
        EXPECT_TRUE(exchanged.back()->connect());
    }
    h.check_after();  // while they are held
    for (auto& r : banners)
        EXPECT_TRUE(r->closed_by_server(4000)) << "the login time";
}

// A client that floods messages before authenticating: past the bytes a
// login may send it is closed.
void ssh_flood_before_login(Hostile& h) {
    SshCaller c(h.port, "nobody", source(34, 0, 1));
    ASSERT_TRUE(c.connect());
    std::string junk(1000, 'j');
    for (int i = 0; i < 200 && ssh_is_connected(c.session); i++)
        ssh_send_ignore(c.session, junk.c_str());
    EXPECT_NE(c.password("anything"), SSH_AUTH_SUCCESS);
    EXPECT_FALSE(ssh_is_connected(c.session) && c.password("anything") == SSH_AUTH_SUCCESS);
    sleep_ms(300);
    EXPECT_NE(h.server.log().find("sent no SSH"), std::string::npos) << h.server.log();
}

// A caller in the game who stops reading: the output waits within the
// client's window and the session's queue, and the caller is hung up.
void ssh_never_read_in_game(Hostile& h) {
    SshCaller c(h.port, "new", source(35, 0, 1));
    ASSERT_TRUE(c.connect());
    ASSERT_EQ(c.none(), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(c.open_channel() && c.pty("xterm") && c.shell());
    c.wait_for("Enter your name: ");
    c.line("Sloth");
    c.wait_for("Create it? (Y/N) ");
    c.send("y");
    c.wait_for("Choose a password: ");
    c.line("sloth-pass");
    c.wait_for("Repeat the password: ");
    c.line("sloth-pass");
    c.wait_for("FAKE DOOR node 1\r\n> ");
    std::string line = std::string(1000, 'x') + "\r";
    for (int i = 0; i < 3000; i++)  // written, never read
        ssh_channel_write(c.channel, line.data(), static_cast<uint32_t>(line.size()));
    bool ended = false;
    for (int waited = 0; waited < 30000 && !ended; waited += 100) {
        sleep_ms(100);
        ended = h.server.log().find("the door ended after the end order (caller gone") !=
                std::string::npos;
    }
    EXPECT_TRUE(ended) << h.server.log();
}

// A fourth connection of an address that sent its version and more at
// once gets the refusal's line and an orderly end, not a reset.
void ssh_refusal_ends_with_its_line(Hostile& h) {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 3; i++) {
        held.push_back(std::make_unique<Raw>(source(37, 0, 1), h.port));
        held.back()->send_all("SSH-2.0-held\r\n");
    }
    sleep_ms(100);
    Raw fourth(source(37, 0, 1), h.port);
    fourth.send_all("SSH-2.0-fourth\r\n" + std::string(8192, 'x'));
    sleep_ms(100);
    Ending e = read_to_the_end(fourth.fd, 3000);
    EXPECT_EQ(e.got, "Too many connections from your address; please call again later.\r\n");
    EXPECT_TRUE(e.orderly) << "reset";
}

// A client that re-keys after every 16 bytes, before the game (signed in
// as the new-user name, in the dialogue): a re-key before the game is
// refused before anything is computed, and the connection ends.
void ssh_rekeys_before_the_game(Hostile& h) {
    SshCaller c(h.port, "new", source(38, 0, 1));
    uint64_t every = 16;
    ssh_options_set(c.session, SSH_OPTIONS_REKEY_DATA, &every);
    ASSERT_TRUE(c.connect());
    ASSERT_EQ(c.none(), SSH_AUTH_SUCCESS);
    bool played = c.open_channel() && c.pty("xterm") && c.shell() &&
                  !c.wait_for("Enter your name: ", 2000).empty();
    EXPECT_FALSE(played) << "re-keyed into the dialogue";
    EXPECT_TRUE(c.closed(3000));
    sleep_ms(300);
    EXPECT_NE(h.server.log().find("sent no SSH"), std::string::npos) << h.server.log();
}

// A caller in the game who re-keys once a second: a few re-keys a minute
// are taken, and past them the connection ends as a hang-up (the door gets
// the end order and saves).
void ssh_rekeys_in_the_game(Hostile& h) {
    SshCaller c(h.port, "new", source(38, 0, 2));
    ASSERT_TRUE(c.connect());
    ASSERT_EQ(c.none(), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(c.open_channel() && c.pty("xterm") && c.shell());
    sign_up(c, "Rekeyer", "rekey-pass");
    c.wait_for("FAKE DOOR node 1\r\n> ");
    uint32_t every_second = 1;
    ssh_options_set(c.session, SSH_OPTIONS_REKEY_TIME, &every_second);
    auto start = Clock::now();
    int answered = 0;
    bool ended = false;
    while (!ended && ms_since(start) < 20000) {
        c.line("ping");
        if (c.drain(300).find("you typed [ping]") != std::string::npos)
            answered++;
        else
            ended = c.closed(1000);
    }
    EXPECT_TRUE(ended) << "re-keyed " << answered << " lines without end";
    EXPECT_GE(answered, 8) << "a few re-keys are taken";
    EXPECT_TRUE(door_ends_after_hang_up(h.server, 5000)) << h.server.log();
}

Row ssh_row(const char* name, std::function<void(Hostile&)> act) {
    return {name, kSshOptions, [act](Hostile& h) { act(h); }};
}

const Row kSshRows[] = {
    ssh_row("ConnectAndClose",
            [](Hostile& h) {
                for (int i = 1; i <= 10; i++)
                    Raw r(source(36, 0, i), h.port);
                sleep_ms(300);
            }),
    ssh_row("OldProtocolVersion",
            [](Hostile& h) { ssh_send_and_see_closed(h, "SSH-1.5-ancient\r\n"); }),
    ssh_row("TooLongBanner",
            [](Hostile& h) { ssh_send_and_see_closed(h, "SSH-2.0-" + std::string(400, 'x')); }),
    ssh_row("HttpRequest",
            [](Hostile& h) { ssh_send_and_see_closed(h, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"); }),
    ssh_row("TlsClientHello", [](Hostile& h) { ssh_send_and_see_closed(h, client_hello()); }),
    ssh_row(
        "GarbageAfterTheBanner",
        [](Hostile& h) { ssh_send_and_see_closed(h, "SSH-2.0-x\r\n" + random_bytes(4096, 2)); }),
    ssh_row("LargePacketBeforeTheKeyExchange",
            [](Hostile& h) {
                ssh_send_and_see_closed(h, "SSH-2.0-x\r\n" + std::string("\x00\x03\xd0\x90", 4) +
                                               std::string(100 * 1024, 'p'));
            }),
    ssh_row("SlowBanner", ssh_slow_banner),
    ssh_row("HalfDoneHandshakes", ssh_half_done),
    ssh_row("FloodBeforeTheLogin", ssh_flood_before_login),
    ssh_row("RefusalEndsWithItsLine", ssh_refusal_ends_with_its_line),
    ssh_row("ReKeysBeforeTheGame", ssh_rekeys_before_the_game),
    {"SshReKeysInTheGame", {"--nodes", "2"}, ssh_rekeys_in_the_game},
    {"SshNeverReadsInTheGame", {"--nodes", "2"}, ssh_never_read_in_game},
};

class HostileSshCaller : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(HostileCaller, LeavesTheServerServing) {
    Hostile h;
    h.start(GetParam().options);
    ASSERT_GT(h.server.port, 0);
    GetParam().act(h);
    h.check_after();
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileCaller, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(HostileSshCaller, LeavesTheServerServing) {
    Hostile h;
    h.ssh = true;
    h.start(GetParam().options);
    ASSERT_GT(h.port, 0);
    GetParam().act(h);
    h.check_after();
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileSshCaller, ::testing::ValuesIn(kSshRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

namespace {

void raise_descriptor_limit() {
    struct rlimit r;
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

// A connection that never says a word, held until the test ends.
std::vector<int> silent(int port, const std::vector<std::string>& sources, int each) {
    std::vector<int> fds;
    for (const std::string& s : sources)
        for (int i = 0; i < each; i++)
            fds.push_back(connect_from(s, port));
    return fds;
}

void close_all(std::vector<int>& fds) {
    for (int fd : fds)
        if (fd >= 0) close(fd);
    fds.clear();
}

// 1 when a caller from `from` is greeted within `ms`.
bool greeted(int port, const std::string& from, int ms) {
    TelnetCaller c(port, "xterm", from);
    auto t0 = Clock::now();
    for (;;) {
        c.drain(20);
        if (c.text.find("Enter your name: ") != std::string::npos) return ms_since(t0) <= ms;
        if (ms_since(t0) > ms) return false;
    }
}

}  // namespace

// Silent connections do not hold nodes: with four nodes, two silent
// connections from each of two networks leave room for a caller who plays.
TEST(SilentConnections, FourOfThemLockNobodyOut) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, {"--door", skyraid_program(), "--nodes", "4"});
    std::vector<int> holders = silent(server.port, {"127.20.1.1", "127.20.2.1"}, 2);
    sleep_ms(100);
    auto t0 = Clock::now();
    TelnetCaller c(server.port, "xterm", "127.20.3.1");
    c.strip_colour = true;
    c.wait_for("Enter your name: ", 5000);
    EXPECT_LE(ms_since(t0), 1000);
    c.line("Player");
    c.wait_for("Create it? (Y/N) ");
    c.send("y");
    c.wait_for("Choose a password: ");
    c.line("player-pass");
    c.wait_for("Repeat the password: ");
    c.line("player-pass");
    c.wait_for("Please enter your call sign > ");
    c.line("Hawk");
    for (int i = 0; i < 4; i++) {
        c.wait_for("> ");
        c.line("Quip");
    }
    c.wait_for("(AF - SRC): ");
    c.line("STATUS");
    c.wait_for("(AF - SRC): ");
    c.line("QUIT");
    c.wait_for("Play again? (Y/N) ");
    c.send("n");
    EXPECT_TRUE(c.closed());
    close_all(holders);
}

TEST(SilentConnections, AThousandFromFiftyAddresses) {
    raise_descriptor_limit();
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, {"--door", fake_door_program()});
    ASSERT_TRUE(greeted(server.port, "127.21.200.1", 1000));
    long rss_start = rss_kb(server.child.pid());
    std::vector<std::string> crowd;
    for (int i = 1; i <= 50; i++)
        crowd.push_back(source(21, 0, i));
    std::vector<int> fds = silent(server.port, crowd, 20);
    sleep_ms(300);
    EXPECT_TRUE(greeted(server.port, "127.21.200.2", 1000)) << "a caller outside the crowd";
    long rss = rss_kb(server.child.pid());
    if (!under_emulator(server.child.pid())) {
        EXPECT_LT(rss - rss_start, 32 * 1024) << "RSS " << rss_start << " -> " << rss << " kB";
    }
    close_all(fds);
    sleep_ms(200);
    EXPECT_TRUE(greeted(server.port, "127.21.200.3", kGreetMs)) << "once the crowd has gone";
    EXPECT_LT(server.log().size(), 16384u) << server.log().substr(0, 4000);
}

// A source whose connections time out without logging in is refused for a
// time that doubles with each time-out; nobody else is slowed by it.
TEST(SilentConnections, TimeOutsEarnGrowingPenalties) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, {"--door", fake_door_program(), "--login-time", "1s"});
    const std::string offender = "127.22.0.1";
    for (int round = 1; round <= 3; round++) {
        SCOPED_TRACE("time-out " + std::to_string(round));
        Raw r(offender, server.port);
        EXPECT_TRUE(r.closed_by_server(3000)) << "the login time";
        auto penalised = Clock::now();
        // Refused at once while the penalty lasts: no greeting.
        Raw refused(offender, server.port);
        std::string got = read_all_of(refused.fd, 300);
        EXPECT_EQ(got.find("Enter your name: "), std::string::npos) << got;
        EXPECT_TRUE(greeted(server.port, source(22, 1, round), kGreetMs)) << "another address";
        // 1 s, 2 s, 4 s: then the offender is greeted again.
        int64_t penalty_ms = 1000LL << (round - 1);
        sleep_ms(static_cast<int>(penalty_ms - ms_since(penalised) + 300));
        EXPECT_TRUE(greeted(server.port, offender, 1000)) << "the penalty ended";
    }
    std::string log = server.log();
    EXPECT_NE(log.find("penalty"), std::string::npos) << log;
}

TEST(SilentConnections, PerSourceCapRefusesTheFourth) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, {"--door", fake_door_program()});
    const std::string from = "127.23.0.1";
    std::vector<std::unique_ptr<TelnetCaller>> three;
    for (int i = 0; i < 3; i++) {
        three.push_back(std::make_unique<TelnetCaller>(server.port, "xterm", from));
        three.back()->wait_for("Enter your name: ");
    }
    Raw fourth(from, server.port);
    EXPECT_EQ(read_all_of(fourth.fd, 1000),
              "Too many connections from your address; please call again later.\r\n");
    for (int i = 0; i < 3; i++) {
        sign_up(*three[static_cast<size_t>(i)], "Cap" + std::to_string(i), "cap-password", true);
        three[static_cast<size_t>(i)]->wait_for("FAKE DOOR node " + std::to_string(i + 1));
    }
}

// Text from a drop file reaches the tables and the log without its
// control bytes (an alias holding a screen clear or a window-title
// sequence).
TEST(HostileText, DropFileNamesLoseTheirControlBytes) {
    GameDirFixture game;
    ScratchDir node_dir;
    std::vector<std::string> lines = {"0",
                                      "0",
                                      "38400",
                                      "BBS\x1b[5m",
                                      "17",
                                      "Jane\x1b[2JDoe",
                                      "\x1b]0;owned\x07"
                                      "Ace\x7f",
                                      "50",
                                      "45",
                                      "1",
                                      "5"};
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    node_dir.write("DOOR32.SYS", text);
    Child host;
    host.start(skyhost_program(),
               {"door32", node_dir.file("DOOR32.SYS"), game.path, "--door", fake_door_program(),
                "--pause-ms", "0", "--stdio", "--log", game.file("host.log")});
    host.wait_for("> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    std::vector<std::string> door = fake_door_log(game.path);
    ASSERT_FALSE(door.empty());
    EXPECT_NE(door[0].find("name=JaneDoe handle=Ace lf="), std::string::npos) << door[0];
    std::string log = game.read("host.log");
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x7f'), std::string::npos) << log;
}

// One user, one node, whichever modes the logins come through: two dozen
// hosts started at once for the same user start one door.
TEST(OneUserOneNode, HostsStartedAtOnceStartOneDoor) {
    signal(SIGPIPE, SIG_IGN);  // the refused hosts have closed their input
    GameDirFixture game;
    std::vector<std::unique_ptr<Child>> hosts;
    constexpr int kHosts = 24;
    for (int i = 0; i < kHosts; i++) {
        hosts.push_back(std::make_unique<Child>());
        hosts.back()->start(skyhost_program(),
                            {"stdio", game.path, "--user", "Racer", "--account", "9", "--door",
                             fake_door_program(), "--pause-ms", "0"});
    }
    // Every host but the one that plays ends with its refusal, and the one
    // starts its door: waited for, since two dozen hosts at once take
    // their time to start on a small or emulated machine.
    auto door_starts = [&] {
        int starts = 0;
        for (const std::string& l : fake_door_log(game.path))
            starts += l.rfind("start ", 0) == 0;
        return starts;
    };
    auto still_running = [&] {
        int running = 0;
        for (auto& h : hosts)
            running += h->wait_exit(0) < 0;
        return running;
    };
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(15000));
    while ((still_running() > 1 || door_starts() == 0) && Clock::now() < deadline)
        sleep_ms(50);
    sleep_ms(scaled_ms(200));  // time for a second door, were one starting
    EXPECT_EQ(door_starts(), 1);
    int refused = 0;
    for (auto& h : hosts) {
        int code = h->wait_exit(0);
        if (code < 0) {  // the one that plays
            h->write("quit\r");
            EXPECT_EQ(h->wait_exit(5000), 0);
        } else if (code == 1 &&
                   h->error_output().find("Racer is already on") != std::string::npos) {
            refused++;
        }
    }
    EXPECT_EQ(refused, kHosts - 1);
}

// A stop that cuts sign-ups short: callers whose passwords are being
// hashed, or wait for a hasher, when SIGTERM comes. Each caller's account
// exists exactly when the caller was told it is ready.
TEST(SignUpAndStop, AnAccountExistsOnlyWhenTheCallerWasToldSo) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door());
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    for (int i = 0; i < 4; i++) {
        callers.push_back(
            std::make_unique<TelnetCaller>(server.port, "xterm", source(42, 0, i + 1)));
        TelnetCaller& c = *callers.back();
        c.wait_for("Enter your name: ");
        c.line("Cut" + std::to_string(i));
        c.wait_for("Create it? (Y/N) ");
        c.send("y");
        c.wait_for("Choose a password: ");
        c.line("cut-password");
        c.wait_for("Repeat the password: ");
    }
    for (auto& c : callers)
        c->line("cut-password");
    sleep_ms(30);  // two are being hashed, two wait for a hasher
    server.child.signal(SIGTERM);
    for (auto& c : callers)
        EXPECT_TRUE(c->closed(10000));
    EXPECT_EQ(server.child.wait_exit(), 0) << server.log();
    Child list;
    list.start(skyhost_program(), {"users", game.path, "list"});
    ASSERT_EQ(list.wait_exit(), 0) << list.error_output();
    std::string listed = list.drain(0);
    for (int i = 0; i < 4; i++) {
        std::string name = "Cut" + std::to_string(i);
        bool told = callers[static_cast<size_t>(i)]->text.find("Your account is ready") !=
                    std::string::npos;
        bool exists = listed.find(" " + name + " ") != std::string::npos;
        EXPECT_EQ(told, exists) << name << "\n"
                                << callers[static_cast<size_t>(i)]->text << "\n"
                                << listed;
    }
}

// Password guessing follows one rule whichever door the guesses come
// through (telnet, SSH, the web page): the third wrong password ends the
// connection with the same line, never a fourth prompt, and the guesses
// of every door count against the account together, so that the right
// password then waits as long on each door and is taken on each.
namespace {

size_t split_prompts(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Three wrong passwords for `name` through one door: 1 when the third
// ended the connection with the line "Too many failed logins; goodbye.".
template <class Caller>
int three_wrong_by_dialogue(Caller& c, const std::string& name) {
    c.wait_for("Enter your name: ", 10000);
    for (int i = 1; i <= 3; i++) {
        c.line(name);
        c.wait_for("Password: ", 10000);
        c.line("wrong-guess-" + std::to_string(i));
        if (c.wait_for("Wrong name or password.", 10000).empty()) return 0;
        if (i < 3) c.wait_for("Enter your name: ", 10000);
    }
    return !c.wait_for("Too many failed logins; goodbye.", 3000).empty() &&
           c.closed_by_server(5000);
}

// OpenSSH's own client, allowed six password prompts, guessing three
// wrong ones (its askpass program answers each prompt and counts it): 1
// when it was asked three times only and the server's line ended it.
int three_wrong_by_ssh(int port, const std::string& name, const std::string& from) {
    ScratchDir dir;
    dir.write("askpass",
              "#!/bin/sh\necho prompt >> " + dir.file("prompts") + "\necho wrong-guess\n");
    chmod(dir.file("askpass").c_str(), 0700);
    Child ssh;
    ChildOptions o;
    o.env = {"SSH_ASKPASS=" + dir.file("askpass"), "SSH_ASKPASS_REQUIRE=force"};
    ssh.start("/usr/bin/ssh",
              {"-p", std::to_string(port), "-b", from, "-o", "StrictHostKeyChecking=no", "-o",
               "UserKnownHostsFile=/dev/null", "-o", "NumberOfPasswordPrompts=6", "-o",
               "PreferredAuthentications=password", name + "@127.0.0.1", "true"},
              o);
    ssh.close_input();
    int code = ssh.wait_exit(15000);
    int prompts = static_cast<int>(split_prompts(dir.read("prompts")));
    EXPECT_EQ(prompts, 3) << "password prompts";
    std::string said = ssh.error_output();
    EXPECT_NE(said.find("Too many failed logins; goodbye."), std::string::npos) << said;
    return code == 255 && prompts == 3 &&
           said.find("Too many failed logins; goodbye.") != std::string::npos;
}

// The right password through each door: how long its answer took, -1 when
// it was not taken.
int64_t right_by_telnet(int port, const std::string& name, const std::string& from) {
    TelnetCaller c(port, "xterm", from);
    c.wait_for("Enter your name: ");
    c.line(name);
    c.wait_for("Password: ");
    auto t0 = Clock::now();
    c.line("right-password");
    return c.wait_for("FAKE DOOR node ", 10000).empty() ? -1 : ms_since(t0);
}

int64_t right_by_ssh(int port, const std::string& name, const std::string& from) {
    SshCaller c(port, name, from);
    if (!c.connect()) return -1;
    auto t0 = Clock::now();
    return c.password("right-password") == SSH_AUTH_SUCCESS ? ms_since(t0) : -1;
}

struct TelnetDialogue : TelnetCaller {
    using TelnetCaller::TelnetCaller;
    bool closed_by_server(int ms) { return closed(ms); }
};

}  // namespace

TEST(PasswordGuessing, OneRuleForEveryDoor) {
    GameDirFixture game;
    for (const char* name : {"Tel", "Sam", "Web", "Dora"})
        add_user(game, name, "right-password");
    ServerProcess server;
    server.ssh = true;
    server.start(game.path, with_fake_door({"--web", "127.0.0.1:0"}));
    std::string log = server.log();
    int web_port = atoi(log.c_str() + log.find("web page on http://127.0.0.1:") + 29);
    {
        TelnetDialogue t(server.port, "xterm", source(43, 0, 1));
        EXPECT_TRUE(three_wrong_by_dialogue(t, "Tel")) << "telnet\n" << t.text;
    }
    EXPECT_TRUE(three_wrong_by_ssh(server.ssh_port, "Sam", source(43, 0, 2))) << "SSH\n"
                                                                              << server.log();
    {
        WebSocketClient w(web_port, "", source(43, 0, 3));
        EXPECT_TRUE(three_wrong_by_dialogue(w, "Web")) << "web";
    }
    // One wrong guess through each door, each from an address of its own:
    // the third begins the account's delay, which the right password then
    // waits out through either door alike.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "then over SSH" : "then over telnet");
        auto from = [round](int i) { return source(44, round, i); };
        {
            TelnetCaller t(server.port, "xterm", from(1));
            t.wait_for("Enter your name: ");
            t.line("Dora");
            t.wait_for("Password: ");
            t.line("wrong-guess");
            EXPECT_NE(t.wait_for("Wrong name or password.", 10000), "");
        }
        {
            SshCaller c(server.ssh_port, "dora", from(2));
            ASSERT_TRUE(c.connect());
            EXPECT_EQ(c.password("wrong-guess"), SSH_AUTH_DENIED);
        }
        {
            WebSocketClient w(web_port, "", from(3));
            w.wait_for("Enter your name: ");
            w.line("Dora");
            w.wait_for("Password: ");
            w.line("wrong-guess");
            EXPECT_NE(w.wait_for("Wrong name or password.", 10000), "");
        }
        int64_t ms = round == 0 ? right_by_ssh(server.ssh_port, "Dora", from(4))
                                : right_by_telnet(server.port, "Dora", from(4));
        EXPECT_GE(ms, 700) << "the account's delay";
        EXPECT_LT(ms, 5000) << "taken";
    }
}
