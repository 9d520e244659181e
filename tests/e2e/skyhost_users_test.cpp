// skyhost users: the sysop's commands on the registry, and what they mean
// for logins on the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

struct Result {
    int code;
    std::string out, err;
};

// Runs one command to its end: {"list"} becomes "users <game directory> list". Input is closed
// even when there is none to send, so a command that reads it meets the end of input instead of
// waiting for ever.
Result users(const GameDirFixture& game, std::vector<std::string> args,
             const std::string& input = "") {
    args.insert(args.begin(), {"users", game.path});
    Child c;
    c.start(skyhost_program(), args);
    if (!input.empty()) c.write(input);
    c.close_input();
    // Taken before the outputs are collected, so that the command has finished writing them.
    int code = c.wait_exit();
    return {code, c.output(), c.error_output()};
}

}  // namespace

TEST(SkyhostUsers, AddRenamePasswdRemove) {
    GameDirFixture game;
    EXPECT_EQ(users(game, {"add", "Zoe", "--password-stdin"}, "zoes-password\n").code, 0);
    EXPECT_EQ(users(game, {"add", "Local", "--no-password"}).code, 0);
    // Names are compared without regard to case: "ZOE" collides with "Zoe", and the rename below
    // finds her as "zoe".
    Result taken = users(game, {"add", "ZOE", "--password-stdin"}, "other-password\n");
    EXPECT_EQ(taken.code, 1);
    EXPECT_NE(taken.err.find("is taken"), std::string::npos) << taken.err;
    Result weak = users(game, {"add", "Weak", "--password-stdin"}, "abc\n");
    EXPECT_EQ(weak.code, 1);
    EXPECT_NE(weak.err.find("at least 6"), std::string::npos);
    EXPECT_EQ(users(game, {"add", "Quiet"}).code, 1) << "no password source without a terminal";

    Result renamed = users(game, {"rename", "zoe", "Zoey"});
    EXPECT_EQ(renamed.code, 0) << renamed.err;
    Result list = users(game, {"list"});
    EXPECT_EQ(list.code, 0);
    // Zoe was added first and so has account 1. The rename must change neither that number nor the
    // handle.
    EXPECT_NE(list.out.find("1     Zoey "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("pilot: Zoe\n"), std::string::npos) << "the handle stays: " << list.out;
    EXPECT_EQ(list.out.find("zoes-password"), std::string::npos);

    // The server runs alongside the commands from here on, so the steps below also check that each
    // sees the other's changes in the registry.
    ServerProcess server;
    server.start(game.path, {"--door", fake_door_program()});
    {
        TelnetCaller c(server.port);
        c.wait_for("Enter your name: ");
        c.line("Zoey");
        c.wait_for("Password: ");
        c.line("zoes-password");
        c.wait_for("FAKE DOOR");
        // Not removed while on line.
        Result busy = users(game, {"remove", "Zoey"});
        EXPECT_EQ(busy.code, 1);
        EXPECT_NE(busy.err.find("is on line on node 1"), std::string::npos) << busy.err;
        c.line("logoff");
        // Waits for the server to hang up, so that Zoey's session is over before the next commands
        // work on her account.
        EXPECT_TRUE(c.closed());
    }
    // She logged in as Zoey, yet the door is started with the old name in both fields. lf=Y is
    // what a telnet caller gets here, where a plain stdio caller has lf=N.
    EXPECT_NE(fake_door_log(game.path)[0].find("name=Zoe handle=Zoe lf=Y account=1"),
              std::string::npos)
        << "the game still knows the pilot by its handle";
    // Changed while the server runs: the next login must refuse the old password and take the new
    // one without a restart.
    EXPECT_EQ(users(game, {"passwd", "Zoey", "--password-stdin"}, "new-password\n").code, 0);
    {
        TelnetCaller c(server.port);
        c.wait_for("Enter your name: ");
        c.line("Zoey");
        c.wait_for("Password: ");
        c.line("zoes-password");
        c.wait_for("Wrong name or password.");
        // A wrong password does not end the call; the name and password are asked for again on the
        // same connection.
        c.line("Zoey");
        c.wait_for("Password: ");
        c.line("new-password");
        c.wait_for("FAKE DOOR");
        c.line("logoff");
        EXPECT_TRUE(c.closed());
    }
    {
        TelnetCaller c(server.port);
        c.wait_for("Enter your name: ");
        c.line("Local");
        // An account made with --no-password is turned away right after the name.
        c.wait_for("has no password for logins from outside;");
        c.hang_up();
    }
    EXPECT_EQ(users(game, {"remove", "Zoey"}).code, 0);
    // The same command now fails, because the first one took the name out of the registry.
    EXPECT_EQ(users(game, {"remove", "Zoey"}).code, 1);
    EXPECT_EQ(users(game, {"list"}).out.find("Zoey"), std::string::npos);
    EXPECT_EQ(users(game, {"frobnicate"}).code, 1);
}

// A caller who signs up over telnet and plays shows in the list with the
// time of that login and the character set the terminal type chose, and
// the list fits 80 columns even with the longest names.
TEST(SkyhostUsers, ListShowsTheLoginAndCharsetOfASignUpInEightyColumns) {
    GameDirFixture game;
    std::string longest(31, 'N');
    EXPECT_EQ(users(game, {"add", longest, "--password-stdin"}, "long-password\n").code, 0);
    ServerProcess server;
    server.start(game.path, {"--door", fake_door_program()});
    {
        // The terminal type is what should put utf8 in this caller's row of the list; nothing else
        // here names a character set.
        TelnetCaller c(server.port, "xterm-256color");
        c.wait_for("Enter your name: ");
        c.line("Newcomer");
        c.wait_for("Create it? (Y/N) ");
        // A single key without Enter answers this question.
        c.send("y");
        c.wait_for("Choose a password: ");
        c.line("newcomer-password");
        c.wait_for("Repeat the password: ");
        c.line("newcomer-password");
        c.wait_for("FAKE DOOR");
        c.line("logoff");
        EXPECT_TRUE(c.closed());
    }
    // Only the name changes and the handle stays, so this row now has 31 characters in both
    // columns, the widest case for the 80 column limit.
    EXPECT_EQ(users(game, {"rename", longest, std::string(31, 'R')}).code, 0);
    Result list = users(game, {"list"});
    ASSERT_EQ(list.code, 0) << list.err;
    std::string newcomer;
    size_t start = 0;
    while (start < list.out.size()) {
        size_t end = list.out.find('\n', start);
        std::string line = list.out.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << line;
        if (line.find("Newcomer") != std::string::npos) newcomer = line;
        start = end + 1;
    }
    EXPECT_EQ(newcomer.find("never"), std::string::npos) << newcomer;
    // This also catches a missing row: newcomer would then be empty, which passes the check for
    // "never" but fails here.
    EXPECT_NE(newcomer.find(" utf8 "), std::string::npos) << newcomer;
    // The account is now named with 31 times R, so a run of 31 times N can only come from the
    // handle column.
    EXPECT_NE(list.out.find(longest), std::string::npos) << "the old handle is still shown";
}

// On a terminal a password that is too short is refused before the sysop
// is asked to repeat it; a good one is asked twice.
TEST(SkyhostUsers, PasswdOnATerminalChecksTheLengthBeforeTheRepeat) {
    GameDirFixture game;
    EXPECT_EQ(users(game, {"add", "Zoe", "--no-password"}).code, 0);
    ChildOptions o;
    // A pseudo-terminal makes skyhost prompt for the password instead of refusing for lack of a
    // source. Prompts, messages and any echo come back together in output().
    o.io = ChildIo::pty;
    Child weak;
    weak.start(skyhost_program(), {"users", game.path, "passwd", "Zoe"}, o);
    weak.wait_for("Password: ");
    weak.write("abc\n");
    EXPECT_EQ(weak.wait_exit(), 1);
    EXPECT_NE(weak.output().find("at least 6"), std::string::npos) << weak.output();
    EXPECT_EQ(weak.output().find("Repeat"), std::string::npos) << weak.output();

    Child good;
    good.start(skyhost_program(), {"users", game.path, "passwd", "Zoe"}, o);
    good.wait_for("Password: ");
    good.write("zoes-password\n");
    good.wait_for("Repeat the password: ");
    good.write("zoes-password\n");
    EXPECT_EQ(good.wait_exit(), 0);
    EXPECT_NE(good.output().find("Set the password of Zoe."), std::string::npos);
    // The password was typed twice, and an echo of either would be in the output, since the
    // terminal returns what it echoes.
    EXPECT_EQ(good.output().find("zoes-password"), std::string::npos) << "never echoed";
}
