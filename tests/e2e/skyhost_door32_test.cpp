// skyhost door32 as BBS software starts it: DOOR32.SYS and DOOR.SYS, a
// socket handed over or standard input and output, telnet on the socket,
// carrier loss and the caller's time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "skyhost/core/common.h"
#include "tests/faketime.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

constexpr int kChildSocketFd = 7;  // the handle of the packages' drop files in tests/dropfiles

const std::filesystem::path kDropFiles =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "dropfiles";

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

// Starts skyhost with `args`, the BBS lending it the near end of `socket`
// as descriptor kChildSocketFd.
void start_lending(Child& host, const std::vector<std::string>& args, const TcpPair& socket) {
    ChildOptions o;
    o.pass_fds = {{socket.near, kChildSocketFd}};
    host.start(skyhost_program(), args, o);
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
                      game.path + "/ extra_fd=0 pause=0")
            << c.written;
    }
}

// Every package's drop file as the package leaves it in the node's
// directory: the file found, the caller where the package put it, and the
// caller as the game sees it.
TEST(SkyhostDoor32, EveryPackagesNodeDirectory) {
    struct Case {
        const char* dir;   // under tests/dropfiles
        bool socket;       // the caller is on the socket the file names
        const char* read;  // the file the log names
        const char* game;  // what the door is told
    } cases[] = {
        {"synchronet/node3", true, "node3/DOOR32.SYS",
         "node=3 door=10 host=11 count=256 name=Ana Lima handle=Kestrel lf=Y account=42 "
         "graphics=1"},
        {"mystic/temp1", true, "temp1/door32.sys",
         "node=1 door=10 host=11 count=256 name=Tom Berg handle=Tomcat lf=Y account=12 graphics=1"},
        {"enigma/drop/node2", false, "node2/DOOR32.SYS",
         "node=2 door=10 host=11 count=256 name=Cole Dunn handle=cole lf=Y account=5 graphics=1"},
        {"talisman/node4", true, "node4/DOOR32.SYS",
         "node=4 door=10 host=11 count=256 name=Ivy Stone handle=Ivy lf=Y account=9 graphics=1"},
        {"magicka/node1", true, "node1/door32.sys",
         "node=1 door=10 host=11 count=256 name=Raj Patel handle=raj lf=Y account=3 graphics=1"},
        {"envy/tmp/5", false, "5/door32.sys",
         "node=5 door=10 host=11 count=256 name=Lea Moss handle=Lea lf=Y account=8 graphics=1"},
        {"maximus/tmp/node06", true, "node06/door32.sys",
         "node=6 door=10 host=11 count=256 name=Hal Reed handle=Hal lf=Y account=2 graphics=1"},
        {"wwiv/temp", false, "temp/CHAIN.TXT",
         "node=1 door=10 host=11 count=256 name=Nina Vogt handle=NOVA lf=Y account=21 "
         "graphics=1"},
        {"doorsys52/node7", false, "node7/DOOR.SYS",
         "node=7 door=10 host=11 count=256 name=Omar Haddad handle=Falcon lf=Y account=77 "
         "graphics=1"},
        {"doorsys31/local", false, "local/door.sys",
         "node=1 door=10 host=11 count=256 name=Una Park handle=Una Park lf=Y account=15 "
         "graphics=0"},
        {"dorinfo/node4", false, "node4/DORINFO4.DEF",
         "node=4 door=10 host=11 count=256 name=BLAZE handle=BLAZE lf=Y account=1 graphics=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        GameDirFixture game;
        TcpPair caller;
        ChildOptions o;
        if (c.socket) o.pass_fds = {{caller.near, kChildSocketFd}};
        Child host;
        host.start(skyhost_program(), door32_args((kDropFiles / c.dir).string(), game), o);
        if (c.socket) {
            caller.wait_for("FAKE DOOR");
            caller.wait_for("> ");
            caller.send("quit\r");
        } else {
            host.wait_for("> ");
            host.write("quit\r");
        }
        EXPECT_EQ(host.wait_exit(), 0) << host.error_output();
        EXPECT_EQ(start_line(game), "start " + std::string(c.game) + " gamedir=" + game.path +
                                        "/ extra_fd=0 pause=0");
        std::string err = host.error_output();
        EXPECT_NE(err.find(std::string(c.read) + ", "), std::string::npos) << err;
        EXPECT_NE(err.find(c.socket ? "caller on socket 7" : "caller on standard input and output"),
                  std::string::npos)
            << err;
    }
}

TEST(SkyhostDoor32, TelnetCommandsAreStrippedAnd0xFFNeverSent) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("2", std::to_string(kChildSocketFd)));
    TcpPair caller;
    Child host;
    start_lending(host, door32_args(node_dir.file("DOOR32.SYS"), game), caller);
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
    Child host;
    start_lending(host, door32_args(node_dir.file("DOOR32.SYS"), game), socket);
    host.wait_for("> ");
    host.write("hi\r");
    host.wait_for("you typed [hi]\r\n> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(socket.drain(), "");
    EXPECT_EQ(start_line(game).find("extra_fd=0") != std::string::npos, true)
        << "the BBS's socket is not passed to the door";
}

// Packages that run the door on standard input and output relay it to the
// caller's socket: the host never reads that socket, but turns Nagle off
// on it, since it carries every key's echo. It is the socket that line 2
// names (with --stdio, or with type 0), or with a drop file that names
// none (WWIV's CHAIN.TXT) the one connected TCP socket the package left
// open; of two, neither is known to be the caller's.
TEST(SkyhostDoor32, CallersSocketNotReadGetsNoDelay) {
    struct Case {
        const char* why;
        std::string file, text;
        std::vector<std::string> extra;
        int sockets;
        bool no_delay;
    } cases[] = {
        {"line 2, --stdio",
         "DOOR32.SYS",
         door32("2", std::to_string(kChildSocketFd)),
         {"--stdio"},
         1,
         true},
        {"line 2, type 0", "DOOR32.SYS", door32("0", std::to_string(kChildSocketFd)), {}, 1, true},
        {"CHAIN.TXT, left open", "CHAIN.TXT", "", {}, 1, true},
        {"CHAIN.TXT, two left open", "CHAIN.TXT", "", {}, 2, false},
    };
    std::string chain;
    ASSERT_TRUE(skyhost::read_file((kDropFiles / "wwiv/temp/CHAIN.TXT").string(), chain));
    for (Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.file == "CHAIN.TXT") c.text = chain;
        GameDirFixture game;
        ScratchDir node_dir;
        node_dir.write(c.file, c.text);
        TcpPair first, second;
        int delay = -1;
        socklen_t len = sizeof delay;
        ASSERT_EQ(getsockopt(first.near, IPPROTO_TCP, TCP_NODELAY, &delay, &len), 0);
        ASSERT_EQ(delay, 0) << "Nagle is on for a fresh socket";
        Child host;
        ChildOptions o;
        o.pass_fds = {{first.near, kChildSocketFd}};
        // Above the descriptors that the first one's move to 7 could take.
        int second_fd = fcntl(second.near, F_DUPFD_CLOEXEC, 50);
        if (c.sockets == 2) o.pass_fds.push_back({second_fd, 60});
        host.start(skyhost_program(), door32_args(node_dir.file(c.file), game, c.extra), o);
        host.wait_for("> ");
        ASSERT_EQ(getsockopt(first.near, IPPROTO_TCP, TCP_NODELAY, &delay, &len), 0);
        EXPECT_EQ(delay != 0, c.no_delay);
        host.write("quit\r");
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_EQ(first.drain(), "") << "the socket is not read or written";
        close(second_fd);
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

// Time left as BBS software writes it: what makes no sense is no limit
// known (one log line; the caller is not told of a limit), the placeholders
// are minutes, and more than a day is a day.
TEST(SkyhostDoor32, TimeLeftThatMakesNoSenseIsNoLimit) {
    struct Case {
        const char* minutes;
        const char* logged;  // in the drop file's line
        const char* note;    // the one line of the rule, "" for none
    } cases[] = {
        {"0", "no time limit known", "time left \"0\": no limit known"},
        {"-32768", "no time limit known", "time left \"-32768\": no limit known"},
        {"unlimited", "no time limit known", "time left \"unlimited\": no limit known"},
        {"546", "546 minutes", ""},
        {"32767", "1440 minutes", "time left \"32767\" held to a day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        GameDirFixture game;
        ScratchDir node_dir;
        node_dir.write("DOOR32.SYS", door32("0", "-1", c.minutes));
        Child host;
        host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game));
        host.wait_for("> ");
        host.write("hi\r");
        host.wait_for("you typed [hi]\r\n> ");
        host.write("quit\r");
        EXPECT_EQ(host.wait_exit(), 0);
        std::string err = host.error_output();
        EXPECT_NE(err.find(std::string(", ") + c.logged + ", caller on"), std::string::npos) << err;
        if (*c.note) {
            EXPECT_NE(err.find(c.note), std::string::npos) << err;
        }
        EXPECT_EQ(host.output().find("left. ***"), std::string::npos) << "no warning";
    }
}

TEST(SkyhostDoor32, HangUpSignalIsCarrierLoss) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("2", std::to_string(kChildSocketFd)));
    TcpPair caller;
    Child host;
    start_lending(host, door32_args(node_dir.file("DOOR32.SYS"), game), caller);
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
                      game.path + "/ extra_fd=0 pause=0");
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
    const char* lib = kFaketimeLibrary;
    if (access(lib, R_OK) != 0) GTEST_SKIP() << "libfaketime missing";
    if (!kFaketimeSetsTheClock) GTEST_SKIP() << "libfaketime cannot set this build's clock";
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("0", "-1", "5"));
    Child host;
    ChildOptions o;
    // Under the sanitizers, the preloaded clock library comes first. The
    // host's timers run on the monotonic clock, which the arm64 library
    // speeds up only when asked to.
    const char* asan = getenv("ASAN_OPTIONS");
    o.env = {std::string("LD_PRELOAD=") + lib, "FAKETIME=+0 x30", "DONT_FAKE_MONOTONIC=0",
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

// A package that does not clear its screen before the door: the door's
// clear is followed by a cursor home, so that its first screen starts at
// the top whatever terminal the caller has.
TEST(SkyhostDoor32, ScreenClearIsFollowedByHome) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("2", std::to_string(kChildSocketFd)));
    TcpPair caller;
    Child host;
    start_lending(host, door32_args(node_dir.file("DOOR32.SYS"), game), caller);
    caller.wait_for("> ");
    caller.send("clear\r");
    EXPECT_EQ(caller.wait_for("> "), "clear\r\n\x1b[2J\x1b[Htop\r\n> ");
    caller.send("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
}

// A package that cannot lend a socket listens on a port of its own and the
// door connects back (ENiGMA½'s socket mode): raw bytes, or telnet with its
// commands stripped. The BBS's hang-up ends the door.
TEST(SkyhostDoor32, ConnectBackRawOrTelnet) {
    for (bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "telnet" : "raw");
        GameDirFixture game;
        ScratchDir node_dir;
        node_dir.write("DOOR32.SYS", door32("2", "-1"));
        ConnectBackPort bbs;
        std::vector<std::string> extra = {"--connect", bbs.address()};
        if (telnet) extra.push_back("--telnet");
        Child host;
        host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game, extra));
        TcpPair caller(bbs.accept_door());
        caller.wait_for("FAKE DOOR node 5\r\n> ");
        caller.send(std::string(telnet ? "\xFF\xFD\x01" : "") + "hello\r");
        EXPECT_EQ(caller.wait_for("> "), "hello\r\n\r\nyou typed [hello]\r\n> ");
        close(caller.far);  // the BBS hangs up
        caller.far = -1;
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_TRUE(log_has(game, "end order"));
        std::string err = host.error_output();
        EXPECT_NE(
            err.find("caller on connect-back to " + bbs.address() + (telnet ? " (telnet)" : "")),
            std::string::npos)
            << err;
        EXPECT_NE(err.find("caller gone (end of input)"), std::string::npos) << err;
    }
}

// The real game over a connect-back port: a visit, then the BBS hangs up at
// the prompt; the door saves the pilot and ends.
TEST(SkyhostDoor32, ConnectBackVisitIsSavedWhenTheBbsHangsUp) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("2", "-1"));
    ConnectBackPort bbs;
    Child host;
    host.start(skyhost_program(), {"door32", node_dir.file("DOOR32.SYS"), game.path, "--door",
                                   skyraid_program(), "--connect", bbs.address()});
    TcpPair caller(bbs.accept_door());
    caller.wait_for("Please enter your call sign > ");
    caller.send("Maverick\r");
    for (int i = 0; i < 4; i++) {
        caller.wait_for("> ");
        caller.send("Quip\r");
    }
    caller.wait_for("SRC");
    caller.drain(100);
    struct stat before;
    ASSERT_EQ(stat(game.file("USERS/00000017.ACC").c_str(), &before), 0) << "enlisted";
    caller.send("STATUS\r");
    caller.wait_for("SRC");
    close(caller.far);  // the BBS hangs up at the prompt
    caller.far = -1;
    EXPECT_EQ(host.wait_exit(), 0) << host.error_output();
    struct stat after;
    ASSERT_EQ(stat(game.file("USERS/00000017.ACC").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "saved again on the way out";
}

TEST(SkyhostDoor32, ConnectBackRefusals) {
    GameDirFixture game;
    ScratchDir node_dir;
    node_dir.write("DOOR32.SYS", door32("2", "-1"));
    int closed_port = 0;
    {
        ConnectBackPort gone;
        closed_port = gone.port;
    }
    struct Case {
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {
        {{"--connect", "127.0.0.1:" + std::to_string(closed_port)}, "cannot connect to"},
        {{"--connect", "127.0.0.1:0"}, "--connect takes HOST:PORT"},
        {{"--connect", "127.0.0.1:1", "--stdio"}, "give one"},
        {{"--telnet"}, "give one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Child host;
        host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game, c.extra));
        EXPECT_EQ(host.wait_exit(), 1);
        std::string err = host.error_output();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_TRUE(fake_door_log(game.path).empty()) << "no door was started";
}

// Right after a hang-up a BBS gives the node to the next caller, while the
// door of the last one may still be ending: the new caller waits for it.
TEST(SkyhostDoor32, NextCallerWaitsForTheDoorStillEndingOnTheNode) {
    GameDirFixture game;
    ScratchDir first_dir, second_dir;
    first_dir.write("DOOR32.SYS", door32("2", std::to_string(kChildSocketFd)));
    std::string second = door32("0", "-1");
    second.replace(second.find("Jane Doe"), 8, "Joe Next");
    second.replace(second.find("Ace"), 3, "Nexus");
    second_dir.write("DOOR32.SYS", second);
    TcpPair first_caller;
    Child first;
    start_lending(first, door32_args(first_dir.file("DOOR32.SYS"), game), first_caller);
    first_caller.wait_for("> ");
    first_caller.send("slow\r");  // its door takes a second to end
    first_caller.wait_for("> ");
    close(first_caller.far);
    first_caller.far = -1;
    usleep(100 * 1000);
    Child next;
    next.start(skyhost_program(), door32_args(second_dir.file("DOOR32.SYS"), game));
    next.wait_for("FAKE DOOR node 5\r\n> ");
    next.write("quit\r");
    EXPECT_EQ(next.wait_exit(), 0) << next.error_output();
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_NE(next.error_output().find("node 5: taken after"), std::string::npos)
        << next.error_output();
}

// A name with nothing printable is refused in one line, exit status 1; a
// node number that cannot be used leaves the node to the host.
TEST(SkyhostDoor32, UnprintableNameIsRefusedAndABadNodeIsNoNode) {
    GameDirFixture game;
    ScratchDir node_dir;
    std::string nameless = door32("0", "-1");
    nameless.replace(nameless.find("Jane Doe"), 8, "\x01\x1b\x7f");
    nameless.replace(nameless.find("Ace"), 3, "\r\x07");
    node_dir.write("DOOR32.SYS", nameless);
    Child refused;
    refused.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game));
    EXPECT_EQ(refused.wait_exit(), 1);
    std::string err = refused.error_output();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("nothing printable"), std::string::npos) << err;
    EXPECT_TRUE(fake_door_log(game.path).empty());

    std::string bad_node = door32("0", "-1");
    bad_node.replace(bad_node.rfind("5\r\n"), 1, "70000");
    node_dir.write("DOOR32.SYS", bad_node);
    Child host;
    host.start(skyhost_program(), door32_args(node_dir.file("DOOR32.SYS"), game));
    host.wait_for("FAKE DOOR node 1\r\n> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_NE(host.error_output().find(
                  "line 11: node number \"70000\" cannot be used: the lowest free node is taken"),
              std::string::npos)
        << host.error_output();
}
