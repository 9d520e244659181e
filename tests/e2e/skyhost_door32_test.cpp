// skyhost door32 as BBS software starts it: DOOR32.SYS and DOOR.SYS, a
// socket handed over or standard input and output, telnet on the socket,
// carrier loss and the caller's time limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

constexpr int kChildSocketFd = 7;

std::string door32(const std::string& comm, const std::string& handle,
                   const std::string& minutes = "45", const std::string& end = "\r\n") {
    std::vector<std::string> lines = {
        comm, handle, "38400", "Test BBS 1.0", "17", "Jane Doe", "Ace", "50", minutes, "1", "5"};
    std::string text;
    for (const std::string& l : lines)
        text += l + end;
    return text;
}

std::string door_sys(const std::string& end = "\r\n") {
    std::vector<std::string> l(52, "");
    l[0] = "COM1:";
    l[3] = "2";
    l[9] = "John Smith";
    l[14] = "100";
    l[18] = "60";
    l[19] = "NG";
    l[25] = "321";
    l[34] = "The Sysop";
    l[35] = "Smithy";
    std::string text;
    for (const std::string& line : l)
        text += line + end;
    return text;
}

std::vector<std::string> door32_args(const std::string& drop, const GameDirFixture& game,
                                     std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"door32",     drop, game.path, "--door", fake_door_program(),
                                  "--pause-ms", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::string start_line(const GameDirFixture& game) {
    std::vector<std::string> log = fake_door_log(game.path);
    return log.empty() ? "" : log[0];
}

bool log_has(const GameDirFixture& game, const std::string& text) {
    for (const std::string& l : fake_door_log(game.path))
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(SkyhostDoor32, SocketFromTheDropFileInEitherLineEndAndCase) {
    struct Case {
        const char* end;
        const char* written;  // the file name the BBS wrote
        const char* named;    // the name on the command line
    } cases[] = {{"\r\n", "DOOR32.SYS", "DOOR32.SYS"},
                 {"\n", "door32.sys", "DOOR32.SYS"},
                 {"\r\n", "door32.sys", ""}};  // the node's directory
    for (const Case& c : cases) {
        GameDirFixture game;
        ScratchDir node_dir;
        node_dir.write(c.written, door32("2", std::to_string(kChildSocketFd), "45", c.end));
        TcpPair caller;
        ChildOptions o;
        o.pass_fds = {{caller.near, kChildSocketFd}};
        Child host;
        std::string drop = *c.named ? node_dir.file(c.named) : node_dir.path;
        host.start(skyhost_program(), door32_args(drop, game), o);
        caller.wait_for("\r\nFAKE DOOR node 5\r\n> ");
        caller.send(std::string("hello\r\0", 7));
        EXPECT_EQ(caller.wait_for("> "), "hello\r\n\r\nyou typed [hello]\r\n> ");
        caller.send("quit\r\n");
        EXPECT_EQ(host.wait_exit(), 0) << host.error_output();
        EXPECT_EQ(start_line(game),
                  "start node=5 door=10 host=11 count=256 name=Jane Doe "
                  "handle=Ace lf=Y account=17 graphics=1 gamedir=" +
                      game.path + "/ extra_fd=0")
            << c.written;
    }
}

TEST(SkyhostDoor32, TelnetCommandsAreStrippedAnd0xFFNeverSent) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("2", std::to_string(kChildSocketFd)));
    TcpPair caller;
    ChildOptions o;
    o.pass_fds = {{caller.near, kChildSocketFd}};
    Child host;
    host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game), o);
    caller.wait_for("> ");
    std::string iac = "\xFF";
    caller.send(iac + "\xFD\x01" + iac + "\xFA\x1F\x00\x50\x00\x18" + iac + "\xF0" + "a" + iac +
                iac + "b" + iac + "\xF1" + std::string("\r\0", 2));
    EXPECT_EQ(caller.wait_for("> "), "a b\r\n\r\nyou typed [a b]\r\n> ");
    EXPECT_TRUE(log_has(game, "line a\\xFFb"));  // the door got the typed no-break space
    caller.send("ff\r");
    EXPECT_EQ(caller.wait_for("> "), "ff\r\n\r\nA B\r\n> ");
    EXPECT_EQ(caller.received.find('\xFF'), std::string::npos) << "the host never negotiates";
    caller.send("logoff\r");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(caller.closed_by_peer()) << "log off closes the connection";
}

TEST(SkyhostDoor32, MalformedFileIsRefusedInOneLine) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", "2\r\nabc\r\n");
    node_dir.write("BAD.SYS", door32("telnet", "7"));
    for (const char* name : {"DOOR32.SYS", "BAD.SYS", "MISSING.SYS"}) {
        Child host;
        host.start(skyhost_program(), door32_args(node_dir.file(name), game));
        EXPECT_EQ(host.wait_exit(), 1) << name;
        std::string err = host.error_output();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("skyhost: ", 0), 0u) << err;
    }
    EXPECT_TRUE(fake_door_log(game.path).empty()) << "no door was started";
}

// One package writes type 2 with handle -1 and runs the door on a cooked
// pseudo-terminal: the host makes it raw, so the caller sees one echo.
TEST(SkyhostDoor32, CookedTerminalGetsExactlyOneEchoAndIsRestored) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("2", "-1"));
    Child host;
    ChildOptions o;
    o.io = ChildIo::pty;
    host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game), o);
    host.wait_for("> ");
    struct termios during;
    ASSERT_EQ(tcgetattr(host.terminal(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    host.write("hello\r");
    std::string seen = host.wait_for("you typed [hello]");
    EXPECT_EQ(seen, "hello\r\n\r\nyou typed [hello]");
    host.wait_for("> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(host.terminal(), &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    // The log stays off the caller's screen.
    EXPECT_EQ(host.output().find("skyhost["), std::string::npos);
    EXPECT_NE(game.read("skyhost.log").find("session start"), std::string::npos);
}

// Another package writes type 0 but leaves the socket in line 2: the
// caller is on standard input and output.
TEST(SkyhostDoor32, TypeZeroUsesStandardIoEvenWithASocketInLineTwo) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("0", std::to_string(kChildSocketFd)));
    TcpPair socket;
    ChildOptions o;
    o.pass_fds = {{socket.near, kChildSocketFd}};
    Child host;
    host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game), o);
    host.wait_for("> ");
    host.write("hi\r");
    host.wait_for("you typed [hi]\r\n> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(socket.drain(), "");
    EXPECT_EQ(start_line(game).find("extra_fd=0") != std::string::npos, true)
        << "the BBS's socket is not passed to the door";
}

// Packages that run the door on standard input and output but name their
// own socket in line 2 (with --stdio, or with type 0): the host never reads
// that socket, but turns Nagle off on it, since it carries every key's echo.
TEST(SkyhostDoor32, SocketNamedButNotReadGetsNoDelay) {
    struct Case {
        const char* comm;
        std::vector<std::string> extra;
    } cases[] = {{"2", {"--stdio"}}, {"0", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comm);
        GameDirFixture game;
        ScratchDir node_dir;
        node_dir.write("DOOR32.SYS", door32(c.comm, std::to_string(kChildSocketFd)));
        TcpPair socket;
        int delay = -1;
        socklen_t len = sizeof delay;
        ASSERT_EQ(getsockopt(socket.near, IPPROTO_TCP, TCP_NODELAY, &delay, &len), 0);
        ASSERT_EQ(delay, 0) << "Nagle is on for a fresh socket";
        ChildOptions o;
        o.pass_fds = {{socket.near, kChildSocketFd}};
        Child host;
        host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game, c.extra), o);
        host.wait_for("> ");
        ASSERT_EQ(getsockopt(socket.near, IPPROTO_TCP, TCP_NODELAY, &delay, &len), 0);
        EXPECT_NE(delay, 0);
        host.write("quit\r");
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_EQ(socket.drain(), "") << "the socket is not read or written";
    }
}

TEST(SkyhostDoor32, OptionsOverrideTheFile) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("0", "-1"));
    TcpPair socket;
    ChildOptions o;
    o.pass_fds = {{socket.near, kChildSocketFd}};
    Child host;
    host.start(skyhost_program(),
               door32_args(node_dir.file("DOOR32.SYS"), game,
                           {"--socket", std::to_string(kChildSocketFd), "--node", "9"}),
               o);
    socket.wait_for("FAKE DOOR node 9\r\n> ");
    socket.send("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    Child refused;
    refused.start(skyhost_program(),
                  door32_args(node_dir.file("DOOR32.SYS"), game, {"--socket", "0"}));
    EXPECT_EQ(refused.wait_exit(), 1);
    EXPECT_NE(refused.error_output().find("is not an open socket"), std::string::npos);
}

TEST(SkyhostDoor32, MinutesGivenAsSecondsAreTakenAsSeconds) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("0", "-1", "5400"));
    Child host;
    host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game));
    host.wait_for("> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    std::string err = host.error_output();
    EXPECT_NE(err.find("minutes left 5400 taken as seconds"), std::string::npos) << err;
    EXPECT_NE(err.find("90 minutes"), std::string::npos) << err;
    EXPECT_EQ(host.output().find("minutes left"), std::string::npos) << "no warning yet";
}

TEST(SkyhostDoor32, HangUpSignalIsCarrierLoss) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("2", std::to_string(kChildSocketFd)));
    TcpPair caller;
    ChildOptions o;
    o.pass_fds = {{caller.near, kChildSocketFd}};
    Child host;
    host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game), o);
    caller.wait_for("> ");
    host.signal(SIGHUP);
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(log_has(game, "end order"));
    EXPECT_NE(host.error_output().find("caller gone (hang-up signal)"), std::string::npos);
}

TEST(SkyhostDoor32, DoorSysWithTheSameMapping) {
    for (const char* end : {"\r\n", "\n"}) {
        GameDirFixture game;
        ScratchDir node_dir;
        node_dir.write("door.sys", door_sys(end));
        Child host;
        host.start(skyhost_program(), door32_args(node_dir.file("DOOR.SYS"), game));
        host.wait_for("FAKE DOOR node 2\r\n> ");
        host.write("quit\r");
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_EQ(start_line(game),
                  "start node=2 door=10 host=11 count=256 name=John Smith "
                  "handle=Smithy lf=Y account=321 graphics=0 gamedir=" +
                      game.path + "/ extra_fd=0");
        EXPECT_NE(host.error_output().find("DOOR.SYS of sysop The Sysop: user \"John Smith\""),
                  std::string::npos)
            << host.error_output();
    }
}

// Five minutes left, run at thirty times the speed: the warnings at 5, 2
// and 1 minutes, then the end order.
TEST(SkyhostDoor32, TimeLimitWarnsThenEndsTheSession) {
    // libfaketime preloaded directly rather than through the faketime
    // program, which shares its start time through /dev/shm and leaves
    // that behind when a run is killed (a later run with the same pid then
    // fails to start).
    const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (access(lib, R_OK) != 0) GTEST_SKIP() << "libfaketime missing";
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("0", "-1", "5"));
    Child host;
    ChildOptions o;
    // Under the sanitizers, the preloaded clock library comes first.
    const char* asan = getenv("ASAN_OPTIONS");
    o.env = {std::string("LD_PRELOAD=") + lib, "FAKETIME=+0 x30",
             std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                 "verify_asan_link_order=0"};
    host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game), o);
    host.wait_for("*** You have 5 minutes left. ***");
    host.wait_for("*** You have 2 minutes left. ***", 30000);
    host.wait_for("*** You have 1 minute left. ***", 30000);
    host.wait_for("*** Your time is up. ***", 30000);
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(log_has(game, "end order"));
    EXPECT_NE(host.error_output().find("time limit reached"), std::string::npos);
}
