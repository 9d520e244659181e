// skyhost stdio with the test door: the relay in line and serial mode,
// character sets, hang-ups, limits, and several hosts on one tables file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

// The record number is 42 for whoever is named, so tests with several users give them the same
// one. `extra` goes in last, so an option repeated there stands behind the default: {"--pause-ms",
// "250"} follows "--pause-ms 0" and is the value the pause test expects to win. With no `extra`
// the list ends in "--pause-ms", "0", and that test cuts off the last two elements to leave the
// option out, so keep the pair at the end.
std::vector<std::string> stdio_args(const GameDirFixture& game, const std::string& user,
                                    std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"stdio",    game.path,           "--user",     user,
                                  "--handle", user + "H",          "--account",  "42",
                                  "--door",   fake_door_program(), "--pause-ms", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Matches a part of a line, so a short text also finds longer lines: "end order" is found in "end
// order in serial" and in "ignoring the end order" too.
bool log_has(const std::string& game_dir, const std::string& text) {
    for (const std::string& l : fake_door_log(game_dir))
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The user entry of node k in a tables file of 256 nodes, as the door reads it.
std::string user_entry(const ScratchDir& dir, const std::string& name, int k) {
    // A 64-byte header comes before the entries of 620 bytes, counted from node 0, so node 1
    // starts at 64 + 620 = 684. `substr` throws if the file ends before that offset.
    return dir.read(name).substr(64 + static_cast<size_t>(k) * 620, 620);
}

}  // namespace

TEST(SkyhostStdio, RelaysLinesAndTextAndFreesTheNode) {
    GameDirFixture game;
    Child host;
    host.start(skyhost_program(), stdio_args(game, "Test User"));
    host.wait_for("FAKE DOOR node 1\r> ");
    host.write("hello\r");
    // `wait_for` uses up what it returns, so this text begins right behind the first prompt: the
    // echo of the typed line, then the door's answer up to the next prompt.
    EXPECT_EQ(host.wait_for("> "), "hello\r\ryou typed [hello]\r> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    std::vector<std::string> log = fake_door_log(game.path);
    // This has to be an ASSERT: the checks below index the first two log lines, and an EXPECT
    // would carry on past a log that is too short.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0],
              "start node=1 door=10 host=11 count=256 name=Test User handle=Test UserH "
              "lf=N account=42 graphics=1 gamedir=" +
                  game.path + "/ extra_fd=0 pause=0");
    EXPECT_EQ(log[1], "line hello");
    // Looked at only after the host has ended, because the entry is in use while the session runs.
    // A freed node is 620 zero bytes.
    EXPECT_EQ(user_entry(game, "skyhost.tables", 1), std::string(620, '\0'));
    std::string err = host.error_output();
    EXPECT_NE(err.find("node 1: session start"), std::string::npos) << err;
    EXPECT_NE(err.find("node 1: session end"), std::string::npos) << err;
}

// A door named relative to where skyhost starts is found, although the
// door runs in the game directory.
TEST(SkyhostStdio, DoorNamedRelativeToTheStartingDirectory) {
    GameDirFixture game;
    std::filesystem::path door = fake_door_program();
    std::vector<std::string> args = stdio_args(game, "Test User");
    // Stops one short of the end so that `args[i + 1]` always exists. The value behind "--door"
    // becomes "./" and the bare file name, which resolves from the door's own folder, set as the
    // working directory below, and not from the game directory.
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--door") args[i + 1] = "./" + door.filename().string();
    ChildOptions options;
    options.cwd = door.parent_path().string();
    Child host;
    host.start(skyhost_program(), args, options);
    host.wait_for("FAKE DOOR node 1\r> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0) << host.error_output();
}

TEST(SkyhostStdio, LineEndsForCallersWhoWantLineFeeds) {
    GameDirFixture game;
    Child plain, feeds;
    // Both hosts run at once on the same game directory, so fixed node numbers keep them apart
    // whichever starts first.
    plain.start(skyhost_program(), stdio_args(game, "Plain", {"--node", "3"}));
    feeds.start(skyhost_program(), stdio_args(game, "Feeds", {"--linefeed", "--node", "4"}));
    plain.wait_for("> ");
    feeds.wait_for("> ");
    plain.write("lf\r");
    feeds.write("lf\r\n");
    EXPECT_EQ(plain.wait_for("3\r> "), "lf\r\r1\n2\r\n3\r> ");
    // The door's mixed line ends all come out as CR LF here: "1\n2\r\n3\r" turns into
    // "1\r\n2\r\n3\r\n", and the pair that was already complete is not doubled. The plain caller
    // above gets them unchanged.
    EXPECT_EQ(feeds.wait_for("3\r\n> "), "lf\r\n\r\n1\r\n2\r\n3\r\n> ");
    plain.write("logoff\r");
    feeds.write("logoff\r");
    EXPECT_EQ(plain.wait_exit(), 0);
    EXPECT_EQ(feeds.wait_exit(), 0);
}

TEST(SkyhostStdio, SerialLineCarriesKeysAtOnceAndEnterAsOneKey) {
    GameDirFixture game;
    Child host;
    host.start(skyhost_program(), stdio_args(game, "Keys"));
    host.wait_for("> ");
    host.write("serial\r");
    host.wait_for("SERIAL>");
    host.write(" ");
    host.wait_for("[ ]");  // no Enter needed, no echo by the host
    host.write("a\r\n");
    host.wait_for("[a][\r]");
    // The explicit length of 3 is needed because the literal holds a NUL, where a plain conversion
    // to a string would stop. CR NUL, like CR LF above, reaches the door as a single CR, and the q
    // ends the serial session.
    host.write(std::string("\r\0q", 3));
    host.wait_for("[q]\rback\r> ");
    // Keys typed right behind the line that starts the serial session reach
    // it (their echo has gone out before the door took the line).
    host.write("serial\r xq");
    EXPECT_EQ(host.wait_for("back\r> "), "serial\r xqSERIAL>[ ][x][q]\rback\r> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    // The first of the two blanks belongs to the log's format and the second is the typed space.
    // Then come a, the two Enters as one 0x0D each, and q; neither the LF nor the NUL was passed
    // on.
    EXPECT_TRUE(log_has(game.path, "keys  a\\x0D\\x0Dq")) << "the first session's keys";
    EXPECT_TRUE(log_has(game.path, "keys  xq"));
}

TEST(SkyhostStdio, Utf8CallersGetBothPathsTranslated) {
    GameDirFixture game;
    Child host;
    host.start(skyhost_program(), stdio_args(game, "Utf", {"--charset", "utf8"}));
    host.wait_for("> ");
    host.write("box\r");
    EXPECT_EQ(host.wait_for("> "), "box\r\r\u2500\u2550\u2502\r> ");
    // The accented letter is C3 A9 in UTF-8 and the single byte 82 in code page 437, which is what
    // the door's log shows below. The three bytes of the euro sign become one question mark, not
    // three.
    host.write("caf\xC3\xA9 \xE2\x82\xAC\r");
    // The echo shows what the door gets: no euro sign in code page 437.
    EXPECT_EQ(host.wait_for("> "), "caf\u00e9 ?\r\ryou typed [caf\u00e9 ?]\r> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(log_has(game.path, "line caf\\x82 ?"));
}

TEST(SkyhostStdio, Cp437CallersGetTheRawBytes) {
    GameDirFixture game;
    Child host;
    host.start(skyhost_program(), stdio_args(game, "Raw"));
    host.wait_for("> ");
    host.write("box\r");
    // These are the same three bytes that the UTF-8 caller above receives as U+2500, U+2550 and
    // U+2502.
    EXPECT_EQ(host.wait_for("> "), "box\r\r\xC4\xCD\xB3\r> ");
    host.write("quit\r");
    EXPECT_EQ(host.wait_exit(), 0);
}

TEST(SkyhostStdio, EndOfInputSendsTheEndOrder) {
    for (const char* where : {"line", "serial"}) {
        GameDirFixture game;
        Child host;
        host.start(skyhost_program(), stdio_args(game, "Gone"));
        host.wait_for("> ");
        // Waiting for the serial prompt makes sure the input closes inside the serial session;
        // without it the hang-up could still meet the door in line mode.
        if (std::string(where) == "serial") {
            host.write("serial\r");
            host.wait_for("SERIAL>");
        }
        host.close_input();
        EXPECT_EQ(host.wait_exit(), 0) << where;
        EXPECT_TRUE(log_has(game.path,
                            std::string(where) == "serial" ? "end order in serial" : "end order"))
            << where;
        EXPECT_NE(host.error_output().find("end order to the door (caller gone"),
                  std::string::npos);
    }
}

TEST(SkyhostStdio, TwoHostsShareOneTablesFileAndOneGameDirectory) {
    GameDirFixture game;
    ScratchDir shared;
    std::vector<std::string> tables = {"--tables", shared.file("tables")};
    Child a, b, again;
    a.start(skyhost_program(), stdio_args(game, "Anna", tables));
    // Waiting for Anna's prompt before Bert's host starts is what makes the node numbers certain,
    // since a host takes the lowest free one here.
    a.wait_for("node 1\r> ");
    b.start(skyhost_program(), stdio_args(game, "Bert", tables));
    b.wait_for("node 2\r> ");
    // The same user cannot be on two nodes at once.
    again.start(skyhost_program(), stdio_args(game, "anna", tables));
    // The name differs from Anna's only in case and is still refused. This host never starts a
    // door, so it adds no "start" line to the log read below.
    EXPECT_EQ(again.wait_exit(), 1);
    EXPECT_NE(again.error_output().find("anna is already on node 1"), std::string::npos)
        << again.error_output();
    a.write("one\r");
    b.write("two\r");
    a.wait_for("you typed [one]");
    b.wait_for("you typed [two]");
    a.write("quit\r");
    // Anna's host must have ended before Cleo's starts, or node 1 could still be taken.
    EXPECT_EQ(a.wait_exit(), 0);
    // Node 1 is free again for the next host.
    Child c;
    c.start(skyhost_program(), stdio_args(game, "Cleo", tables));
    c.wait_for("node 1\r> ");
    c.write("quit\r");
    b.write("quit\r");
    EXPECT_EQ(c.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);
    // The registry beside the shared tables gives the numbers: record 42
    // is Anna's, and the others named with that record get their own.
    EXPECT_FALSE(shared.read("skyhost.db").empty());
    // " account=" is 9 characters long, and the 3 behind it are enough to tell the numbers apart:
    // "42 " for record 42, and "1 g" for record 1 with the blank and the first letter of
    // "graphics". The lines stand in the order Anna, Bert, Cleo because the doors were started one
    // after the other.
    std::vector<std::string> accounts;
    for (const std::string& l : fake_door_log(game.path))
        if (l.rfind("start ", 0) == 0) accounts.push_back(l.substr(l.find(" account=") + 9, 3));
    EXPECT_EQ(accounts, (std::vector<std::string>{"42 ", "1 g", "2 g"}));
}

// A host's --pause-ms goes to its own doors in their session start; the
// tables file they share keeps the unit it was made with, so no host's
// setting reaches the doors of another, nor of a host started later.
TEST(SkyhostStdio, EachHostsPauseUnitReachesItsOwnDoorsAlone) {
    GameDirFixture game;
    std::vector<std::string> unset = stdio_args(game, "Cleo");
    // Cleo's host then runs on the default, which the door logs as 1000.
    unset.resize(unset.size() - 2);  // no --pause-ms
    Child a, b, c;
    a.start(skyhost_program(), stdio_args(game, "Anna"));
    a.wait_for("node 1\r> ");
    b.start(skyhost_program(), stdio_args(game, "Bert", {"--pause-ms", "250"}));
    b.wait_for("node 2\r> ");
    c.start(skyhost_program(), unset);
    c.wait_for("node 3\r> ");
    for (Child* host : {&a, &b, &c}) {
        host->write("quit\r");
        EXPECT_EQ(host->wait_exit(), 0);
    }
    std::vector<std::string> units;
    for (const std::string& l : fake_door_log(game.path))
        if (l.rfind("start ", 0) == 0) units.push_back(l.substr(l.find(" pause=") + 7));
    EXPECT_EQ(units, (std::vector<std::string>{"0", "250", "1000"}));
    // The four bytes at offset 24 are a little-endian number: E8 03 00 00 is 0x03E8 = 1000. Anna's
    // host made the file while running with 0, so the header does not follow the option.
    std::string header = game.read("skyhost.tables").substr(24, 4);
    EXPECT_EQ(header, std::string("\xE8\x03\0\0", 4)) << "the header keeps 1000 ms";
}

TEST(SkyhostStdio, DoorThatIgnoresTheEndOrderIsKilledAndItsNodeFreed) {
    GameDirFixture game;
    Child host;
    ChildOptions o;
    o.env = {"FAKE_DOOR_IGNORE_END=1"};
    host.start(skyhost_program(), stdio_args(game, "Stuck"), o);
    host.wait_for("> ");
    host.close_input();
    // The wait has to be longer than the 10 s the host gives the door before killing it. The exit
    // code is 1 here, against 0 when the door obeys the end order.
    EXPECT_EQ(host.wait_exit(30000), 1);
    std::string err = host.error_output();
    EXPECT_NE(err.find("the door did not end within 10 s; killed"), std::string::npos) << err;
    EXPECT_NE(err.find("crashed (signal 9)"), std::string::npos) << err;
    EXPECT_TRUE(log_has(game.path, "ignoring the end order"));
    // A killed door cannot clean up after itself, yet its entry must be cleared for the node to be
    // used again.
    EXPECT_EQ(user_entry(game, "skyhost.tables", 1), std::string(620, '\0'));
}

TEST(SkyhostStdio, DoorCrashIsLogged) {
    GameDirFixture game;
    Child host;
    host.start(skyhost_program(), stdio_args(game, "Boom"));
    host.wait_for("> ");
    host.write("crash\r");
    // Signal 6 is SIGABRT. A door that dies by a signal makes the host exit with 1, even though
    // the caller was still connected.
    EXPECT_EQ(host.wait_exit(), 1);
    EXPECT_NE(host.error_output().find("node 1: the door crashed (signal 6)"), std::string::npos)
        << host.error_output();
}

TEST(SkyhostStdio, IdleCallerIsWarnedAndThenEnded) {
    GameDirFixture game;
    Child host;
    host.start(skyhost_program(), stdio_args(game, "Sleepy", {"--idle", "2s"}));
    host.wait_for("> ");
    // With a limit of 2 s the warning announces 1 second left, so it comes about halfway, and the
    // text must use the singular.
    host.wait_for("*** Are you still there? Without a key the session ends in 1 second. ***");
    host.wait_for("*** You have been idle too long; the session ends. ***");
    // Running into the idle limit counts as an ordinary end: the door gets the end order, obeys
    // it, and the host exits with 0.
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(log_has(game.path, "end order"));
    EXPECT_NE(host.error_output().find("idle limit reached"), std::string::npos);
}

TEST(SkyhostStdio, RefusalsSayWhyInOneLine) {
    GameDirFixture game;
    ScratchDir bare;  // no USERS folder
    // `says` is only a part of the expected message, so the wording around it may change. Node 300
    // is refused because the tables hold 256 nodes.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"stdio", bare.path, "--user", "x", "--account", "1"}, "has no USERS folder"},
        {{"stdio", game.path, "--user", "x", "--account", "one"}, "--account takes"},
        {{"stdio", game.path, "--user", "x", "--account", "1", "--node", "300"}, "beyond the"},
        {{"stdio", game.path, "--user", "x", "--account", "1", "--charset", "koi8"}, "--charset"},
        {{"stdio", game.path, "--user", "x", "--account", "1", "--door", "/nonexistent"},
         "cannot be started"},
        {{"stdio", game.path, "--user", "x", "--account", "1", "--bogus"}, "unknown option"},
    };
    for (const Case& c : cases) {
        Child host;
        host.start(skyhost_program(), c.args);
        // The host has to end first, so that the error output read next holds the whole message.
        int code = host.wait_exit();
        std::string err = host.error_output();
        EXPECT_EQ(code, 1) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}
