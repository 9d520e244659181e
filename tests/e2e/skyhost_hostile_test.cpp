// skyhost serve against hostile callers: what scanners send, callers who
// never read, never answer or never leave, floods of connections, password
// guessing from several addresses, two logins of one user racing, and a
// crowd of silent connections. Every caller comes from a loopback address
// of its own (127.x.y.z), so that limits per address can be shown.
//
// After every row of the table the server must still greet a fresh caller
// at once, its memory must be where it was, and its log must not have
// grown by more than a few lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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

using namespace skyhost::testing;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef __SANITIZE_ADDRESS__
// The sanitizer build runs several times slower, and its allocator keeps
// about 8 MB of caches once a few thousand connections have come and gone.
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

// The server with its figures at the start, and the checks after a row.
struct Hostile {
    GameDirFixture game;
    ServerProcess server;
    long rss_start = 0;
    size_t log_start = 0;
    int fresh = 0;

    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--door", fake_door_program()};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildOptions o;
        // Freed memory goes back at once under the sanitizer, so that its
        // quarantine does not pass for growth.
        const char* asan = getenv("ASAN_OPTIONS");
        o.env = {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                 "quarantine_size_mb=4"};
        server.start(game.path, args, o);
        greets_fresh_caller();  // the first caller warms the server up
        sleep_ms(100);          // and is gone before the row begins
        rss_start = rss_kb(server.child.pid());
        log_start = server.log().size();
    }
    void greets_fresh_caller() {
        auto t0 = Clock::now();
        TelnetCaller c(server.port, "xterm", source(250, 0, ++fresh));
        std::string seen = c.wait_for("Enter your name: ", 5000);
        int64_t ms = ms_since(t0);
        EXPECT_NE(seen.find("Enter your name: "), std::string::npos);
        EXPECT_LE(ms, kGreetMs) << "a fresh caller waited " << ms << " ms for the greeting";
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

void sign_up(TelnetCaller& c, const std::string& name, const std::string& password,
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

void add_user(const GameDirFixture& game, const std::string& name, const std::string& password) {
    Child add;
    add.start(skyhost_program(), {"users", game.path, "add", name, "--password-stdin"});
    add.write(password + "\n");
    add.close_input();
    ASSERT_EQ(add.wait_exit(), 0) << add.error_output();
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

void never_read_in_game(Hostile& h) {
    TelnetCaller c(h.server.port, "xterm", source(15, 0, 1));
    sign_up(c, "Sloth", "sloth-pass");
    c.wait_for("FAKE DOOR node 1\r\n> ");
    int small = 4096;
    setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    flood(c.fd, std::string(1000, 'x') + "\r", 2000);
    h.check_after();
    // A caller who takes nothing for long enough is hung up; the door gets
    // the end order as for any hang-up, and ends.
    bool ended = false;
    for (int waited = 0; waited < 20000 && !ended; waited += 100) {
        sleep_ms(100);
        ended = h.server.log().find("the door ended after the end order (caller gone") !=
                std::string::npos;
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
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class HostileCaller : public ::testing::TestWithParam<Row> {};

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

std::string read_all_of(int fd, int ms) {
    std::string got;
    read_until_closed(fd, ms, &got);
    return got;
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
    EXPECT_LT(rss - rss_start, 32 * 1024) << "RSS " << rss_start << " -> " << rss << " kB";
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
    EXPECT_NE(door[0].find("name=Jane[2JDoe handle=]0;ownedAce lf="), std::string::npos) << door[0];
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
    sleep_ms(1500);
    int starts = 0;
    for (const std::string& l : fake_door_log(game.path))
        starts += l.rfind("start ", 0) == 0;
    EXPECT_EQ(starts, 1);
    int refused = 0;
    for (auto& h : hosts) {
        int code = h->wait_exit(100);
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
