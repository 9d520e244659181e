// skyhost serve with the test door: sign-up and login, failed logins,
// the character-set question, the limits, hang-ups and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"
#include "tests/time_scale.h"

using namespace skyhost::testing;

namespace {

// Reads on to the confirmation, so that the caller's next wait starts behind the whole dialogue,
// at the character-set question or at the door's first text.
void sign_up(TelnetCaller& c, const std::string& name, const std::string& password) {
    c.wait_for("Enter your name: ");
    c.line(name);
    c.wait_for("Create it? (Y/N) ");
    c.send("y");
    c.wait_for("Choose a password: ");
    c.line(password);
    c.wait_for("Repeat the password: ");
    c.line(password);
    c.wait_for("Your account is ready.");
}

// Does not wait for the outcome, because it serves correct and wrong passwords alike; the test
// looks for whichever reply it expects.
void log_in(TelnetCaller& c, const std::string& name, const std::string& password) {
    c.wait_for("Enter your name: ");
    c.line(name);
    c.wait_for("Password: ");
    c.line(password);
}

// The search goes on one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace

TEST(SkyhostServe, SignUpLogInAndPlayAgain) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door());
    {
        // The block ends the first connection before the second login, which then finds node 1
        // free again.
        TelnetCaller c(server.port);
        sign_up(c, "Alice", "secret-one");
        c.wait_for("FAKE DOOR node 1\r\n> ");
        // The server negotiated what a telnet server needs.
        EXPECT_NE(c.commands.find("\xFF\xFB\x01"), std::string::npos) << "WILL ECHO";
        EXPECT_NE(c.commands.find("\xFF\xFB\x03"), std::string::npos) << "WILL SUPPRESS-GO-AHEAD";
        EXPECT_NE(c.commands.find("\xFF\xFD\x1F"), std::string::npos) << "DO NAWS";
        EXPECT_NE(c.commands.find("\xFF\xFD\x18"), std::string::npos) << "DO TTYPE";
        c.line("box");
        // wait_for returns what arrived since the previous match, including the text waited for.
        // Here that is the echoed command followed by the door's three box characters, each turned
        // into UTF-8.
        EXPECT_EQ(c.wait_for("> "), "box\r\n\r\n\u2500\u2550\u2502\r\n> ") << "xterm is UTF-8";
        c.line("quit");
        c.wait_for("Play again? (Y/N) ");
        // Playing again starts a new door session on the same connection, without another login.
        c.send("y");
        c.wait_for("FAKE DOOR node 1\r\n> ");
        c.line("quit");
        c.wait_for("Play again? (Y/N) ");
        c.send("n");
        c.wait_for("Goodbye!");
        EXPECT_TRUE(c.closed());
    }
    TelnetCaller again(server.port);
    // Logging in as "alice" must find the account "Alice"; the session count below relies on the
    // server logging the name as it was signed up.
    log_in(again, "alice", "secret-one");
    again.wait_for("FAKE DOOR node 1\r\n> ");
    // Unlike "quit", this ends the call without the question whether to play again.
    again.line("logoff");
    EXPECT_TRUE(again.closed());
    std::vector<std::string> log = fake_door_log(game.path);
    ASSERT_GE(log.size(), 1u);
    EXPECT_NE(log[0].find("name=Alice handle=Alice lf=Y account=1 graphics=1"), std::string::npos)
        << log[0];
    // Two sessions in the first call, because of the "y", and one in the second.
    EXPECT_EQ(count(server.log(), "session start, user \"Alice\""), 3);
    EXPECT_EQ(server.log().find("secret-one"), std::string::npos) << "no password in the log";
}

TEST(SkyhostServe, ThreeWrongPasswordsEndTheConnection) {
    GameDirFixture game;
    Child add;
    // The account is made from the command line before the server starts, with the password given
    // on standard input, so it does not appear among the arguments.
    add.start(skyhost_program(), {"users", game.path, "add", "Bob", "--password-stdin"});
    add.write("right-password\n");
    add.close_input();
    ASSERT_EQ(add.wait_exit(), 0) << add.error_output();
    ServerProcess server;
    server.start(game.path, with_fake_door());
    TelnetCaller c(server.port);
    for (int i = 1; i <= 3; i++) {
        // log_in waits for the name prompt each time, so this also shows that the server asks
        // again after the first and second failure. The guesses differ but share "wrong-guess",
        // which one search can then look for in the log and on the screen.
        log_in(c, "Bob", "wrong-guess-" + std::to_string(i));
        c.wait_for("Wrong name or password.");
    }
    c.wait_for("Too many failed logins; goodbye.");
    EXPECT_TRUE(c.closed());
    // The failures are counted in one line per address (written at the
    // minute, or when the server stops); the lockout they began is logged once.
    server.child.signal(SIGTERM);
    // The log is read after the exit, because stopping is what makes the server write the counts
    // it has gathered so far.
    EXPECT_EQ(server.child.wait_exit(), 0);
    std::string log = server.log();
    EXPECT_EQ(count(log, "lockout: failed logins for \"Bob\""), 1) << log;
    EXPECT_NE(log.find("from 127.0.0.1 in "), std::string::npos) << log;
    EXPECT_NE(log.find("3 failed logins"), std::string::npos) << log;
    EXPECT_NE(log.find("1 ended after failed logins"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-guess"), std::string::npos) << "no password in the log";
    EXPECT_EQ(c.text.find("wrong-guess"), std::string::npos) << "passwords are not echoed";
    // An empty log shows that no door was started for a caller who did not log in.
    EXPECT_TRUE(fake_door_log(game.path).empty());
}

// A one-key answer typed with an Enter behind it: the Enter answers
// nothing that comes after.
TEST(SkyhostServe, YesAndEnterAtTheSignUpQuestion) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door());
    TelnetCaller c(server.port);
    c.wait_for("Enter your name: ");
    c.line("Yves");
    c.wait_for("Create it? (Y/N) ");
    c.send("y\r\n");
    c.wait_for("Choose a password: ");
    // Had the Enter been taken as an empty answer, the server would have sent something more; 300
    // ms of silence shows that it is still waiting for the password.
    EXPECT_EQ(c.drain(300), "") << "the Enter was taken as a password";
    c.line("yves-pass");
    c.wait_for("Repeat the password: ");
    c.line("yves-pass");
    c.wait_for("FAKE DOOR node 1\r\n> ");
}

// Every text of the server fits a screen of 80 columns with a name as
// long as names go.
TEST(SkyhostServe, TextsFitTheScreen) {
    GameDirFixture game;
    // 31 characters is the longest name the server accepts, so texts that repeat the name are at
    // their widest.
    const std::string longest(31, 'W');
    Child add;
    // An account without a password cannot be logged in to over the line, and that brings up the
    // text about asking the sysop. The names after it bring up the question for an unknown name,
    // the refusal of one that is too long and the refusal of a forbidden character.
    add.start(skyhost_program(), {"users", game.path, "add", longest, "--no-password"});
    ASSERT_EQ(add.wait_exit(), 0) << add.error_output();
    ServerProcess server;
    server.start(game.path, with_fake_door());
    TelnetCaller c(server.port);
    c.wait_for("Enter your name: ");
    c.line(longest);
    c.wait_for("ask the sysop.");
    c.wait_for("Enter your name: ");
    c.line(std::string(31, 'X'));
    c.wait_for("Create it? (Y/N) ");
    c.send("n");
    c.wait_for("Enter your name: ");
    c.line(std::string(40, 'x'));
    c.wait_for("Enter your name: ");
    c.line("semi;colon");
    c.wait_for("Enter your name: ");
    std::string text = c.text;
    size_t width = 0, widest = 0;
    // Measures the widest line in columns, starting again at each CR or LF. Bytes of the form
    // 10xxxxxx continue a UTF-8 character and are not counted: U+2500 is E2 94 80, and only the E2
    // adds a column.
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n' || b == '\r') {
            width = 0;
        } else if ((b & 0xC0) != 0x80) {  // one column per character
            widest = std::max(widest, ++width);
        }
    }
    // The limit is 79 and not 80, which keeps the last column free.
    EXPECT_LE(widest, 79u) << text;
}

// An unknown terminal is asked with a UTF-8 line, then after a "no" with a
// code page 437 line; two "no"s give plain ASCII. The answer is kept.
TEST(SkyhostServe, UnknownTerminalIsAskedAndTheAnswerRemembered) {
    struct Case {
        const char* second;  // the answer to the code page 437 line
        const char* box;     // what the door's box characters become
        const char* listed;
    } cases[] = {{"y", "\xC4\xCD\xB3", "cp437"}, {"n", "-=|", "ascii"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.listed);
        // Each case has a directory and a server of its own, so Carol can sign up anew and the
        // answer kept in the first case does not reach the second.
        GameDirFixture game;
        ServerProcess server;
        server.start(game.path, with_fake_door());
        {
            TelnetCaller c(server.port, "vt100");
            sign_up(c, "Carol", "carols-pass");
            c.wait_for(
                "Do you see a box line here?  \u2500\u2500\u2550\u2550\u2550\u2500\u2500  (Y/N) ");
            c.send("n");
            c.wait_for("Do you see a box line here?  \xC4\xC4\xCD\xCD\xCD\xC4\xC4  (Y/N) ");
            c.send(k.second);
            c.wait_for("> ");
            c.line("box");
            EXPECT_EQ(c.wait_for("> "), std::string("box\r\n\r\n") + k.box + "\r\n> ");
            c.line("logoff");
            EXPECT_TRUE(c.closed());
        }
        TelnetCaller again(server.port, "vt100");
        log_in(again, "Carol", "carols-pass");
        // The text between the password and the door is where a question would stand, so its
        // absence shows that the stored answer was used.
        std::string seen = again.wait_for("FAKE DOOR");
        EXPECT_EQ(seen.find("box line"), std::string::npos)
            << "remembered: " << seen << server.log();
        again.wait_for("> ");
        again.line("box");
        EXPECT_NE(again.wait_for("> ").find(k.box), std::string::npos);
        again.line("logoff");
        EXPECT_TRUE(again.closed());
        Child list;
        // The choice is also read back through the users command, which shows that it is kept with
        // the account and not just in the running server.
        list.start(skyhost_program(), {"users", game.path, "list"});
        EXPECT_EQ(list.wait_exit(), 0);
        EXPECT_NE(list.output().find(k.listed), std::string::npos) << list.output();
    }
}

// BBS terminals offer BINARY (RFC 856) both ways; the server takes it, as
// BBS servers do, since it sends 8-bit code page 437.
TEST(SkyhostServe, BinaryIsAcceptedBothWays) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door());
    TelnetCaller c(server.port, "syncterm");
    // BINARY is option 0, and a zero byte would end a C string literal, so it is added as a string
    // of length one. The caller sends FF FB 00 (WILL) and FF FD 00 (DO) before it answers any
    // prompt.
    c.send("\xFF\xFB" + std::string(1, '\0') + "\xFF\xFD" + std::string(1, '\0'));
    sign_up(c, "Bina", "binary-pass");
    c.wait_for("FAKE DOOR node 1\r\n> ");
    EXPECT_NE(c.commands.find("\xFF\xFD" + std::string(1, '\0')), std::string::npos)
        << "DO BINARY answers the client's WILL";
    EXPECT_NE(c.commands.find("\xFF\xFB" + std::string(1, '\0')), std::string::npos)
        << "WILL BINARY answers the client's DO";
    // A refusal would be FF FE 00 or FF FC 00. Looking for these as well catches a server that
    // accepts the option and then takes it back.
    EXPECT_EQ(c.commands.find("\xFF\xFE" + std::string(1, '\0')), std::string::npos) << "no DONT";
    EXPECT_EQ(c.commands.find("\xFF\xFC" + std::string(1, '\0')), std::string::npos) << "no WONT";
    c.line("box");
    // This terminal type gets code page 437 without being asked, one byte per box character.
    EXPECT_EQ(c.wait_for("> "), "box\r\n\r\n\xC4\xCD\xB3\r\n> ") << "8-bit bytes as they are";
    c.line("logoff");
    EXPECT_TRUE(c.closed());
}

TEST(SkyhostServe, RefusalsSayWhy) {
    GameDirFixture game;
    ServerProcess server;
    // The limits are low enough for a few callers to reach each one. The login time applies to the
    // first caller too, who has to finish signing up within it, so it is scaled for slow machines.
    server.start(game.path, with_fake_door({"--nodes", "1", "--per-minute", "2", "--login-time",
                                            scaled_seconds(2)}));
    // A node is taken by a door, not by a connection.
    TelnetCaller first(server.port);
    sign_up(first, "Nora", "noras-pass");
    first.wait_for("FAKE DOOR node 1\r\n> ");
    // Comes from another address, so that it meets the full node and does not count towards the
    // two connections allowed to 127.0.0.1.
    TelnetCaller second(server.port, "xterm", "127.0.0.2");
    second.wait_for("All nodes are busy; please call again later.");
    EXPECT_TRUE(second.closed());
    first.line("logoff");
    EXPECT_TRUE(first.closed());
    // The second connection of 127.0.0.1 this minute is greeted, the third refused.
    {
        TelnetCaller again(server.port);
        again.wait_for("Enter your name: ");
    }
    // The connection before it is already gone, and yet this one is refused: the limit counts the
    // connections made in the minute, not those still open.
    TelnetCaller third(server.port);
    third.wait_for("Too many connections from your address; please try again in a minute.");
    EXPECT_TRUE(third.closed());
    // A caller who never logs in.
    TelnetCaller slow(server.port, "xterm", "127.0.0.3");
    slow.wait_for("Enter your name: ");
    slow.wait_for("The time to log in is up; goodbye.", 10000);
    EXPECT_TRUE(slow.closed());
}

// Nodes enough for a crowd: the tables file grows to hold them, and the
// door learns their number from the session start.
TEST(SkyhostServe, FourThousandNodes) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door({"--nodes", "4096"}));
    TelnetCaller c(server.port);
    sign_up(c, "Many", "many-pass");
    c.wait_for("FAKE DOOR node 1\r\n> ");
    c.line("logoff");
    EXPECT_TRUE(c.closed());
    std::vector<std::string> log = fake_door_log(game.path);
    ASSERT_FALSE(log.empty());
    // The door is told one more than --nodes, which matches the number of entries in the tables
    // file.
    EXPECT_NE(log[0].find(" count=4097 "), std::string::npos) << log[0];
    // 64 bytes and then 620 + 100 bytes for each of the 4097 entries, 2,949,904 bytes in all.
    EXPECT_EQ(game.read("skyhost.tables").size(), 64u + 4097 * (620 + 100));
}

TEST(SkyhostServe, NamesAndLinesOfBoundedLength) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door());
    TelnetCaller c(server.port);
    c.wait_for("Enter your name: ");
    c.line(std::string(40, 'x'));
    c.wait_for("Names are at most 31 characters long.");
    c.wait_for("Enter your name: ");
    c.line("semi;colon");
    c.wait_for("Names use letters, digits");
    c.wait_for("Enter your name: ");
    // A line far beyond the limit must get the same refusal as one of 40 characters, rather than
    // being cut to a valid name or ending the connection.
    c.line(std::string(5000, 'y'));
    c.wait_for("Names are at most 31 characters long.");
    c.hang_up();
}

TEST(SkyhostServe, HangUpAndIdleCallersAreEndedAndFreed) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door({"--idle", scaled_seconds(2)}));
    TelnetCaller gone(server.port);
    sign_up(gone, "Dora", "doras-pass");
    // The door has to be at its prompt before the hang-up; otherwise there might be no session yet
    // to receive an end order.
    gone.wait_for("> ");
    gone.hang_up();
    TelnetCaller sleepy(server.port);
    sign_up(sleepy, "Eddy", "eddys-pass");
    sleepy.wait_for("> ");
    // The warning has to come before the end, as each wait goes on from where the last one
    // matched.
    sleepy.wait_for("Are you still there?");
    sleepy.wait_for("You have been idle too long; the session ends.");
    EXPECT_TRUE(sleepy.closed());
    std::string log = server.log();
    EXPECT_NE(log.find("end order to the door (caller gone"), std::string::npos) << log;
    EXPECT_NE(log.find("end order to the door (idle limit)"), std::string::npos) << log;
    // One end order for the hang-up and one for the idle caller, this time counted in the door's
    // own log.
    EXPECT_EQ(count(game.read("FAKEDOOR.LOG"), "end order"), 2);
    // Both nodes are free: the next two callers get nodes 1 and 2 again.
    TelnetCaller next1(server.port), next2(server.port, "xterm-256color", "127.0.0.2");
    sign_up(next1, "Fred", "freds-pass");
    // The first caller's node is awaited before the second signs up, so which of them gets node 1
    // does not depend on timing.
    next1.wait_for("node 1\r\n");
    sign_up(next2, "Gwen", "gwens-pass");
    next2.wait_for("node 2\r\n");
}

// After a hang-up the door gets the end order and then the end of its
// input, so that it need not pause for a caller who is gone; what it still
// sends is read and dropped.
TEST(SkyhostServe, HangUpShutsTheLinkAfterTheEndOrder) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door());
    TelnetCaller c(server.port);
    sign_up(c, "Lena", "lenas-pass");
    c.wait_for("> ");
    c.line("linger");
    c.wait_for("> ");
    c.hang_up();
    std::string log;
    // The door writes its log in its own time after the hang-up, so the file is read every 50 ms
    // for up to about ten seconds.
    for (int waited = 0; waited < 10000; waited += 50) {
        log = game.read("FAKEDOOR.LOG");
        if (log.find("link s") != std::string::npos) break;
        usleep(50000);
    }
    // The two lines are searched for as one text, which also checks their order and that nothing
    // was logged between them.
    EXPECT_NE(log.find("end order\nlink shut by the host\n"), std::string::npos) << log;
}

TEST(SkyhostServe, SigtermEndsEveryNodeCleanly) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_fake_door());
    // Three callers in different states when the signal comes: one at the door's prompt, one at
    // its SERIAL prompt and one who has not logged in.
    TelnetCaller a(server.port), b(server.port), c(server.port);
    sign_up(a, "Hana", "hanas-pass");
    sign_up(b, "Ivan", "ivans-pass");
    a.wait_for("> ");
    b.wait_for("> ");
    b.line("serial");
    b.wait_for("SERIAL>");
    c.wait_for("Enter your name: ");
    server.child.signal(SIGTERM);
    // The caller in the door is told that the pilot is saved, and the one at the name prompt just
    // gets a goodbye. For the caller at the SERIAL prompt the test checks the close alone.
    a.wait_for("The server is shutting down; your pilot is saved.");
    c.wait_for("The server is shutting down; goodbye.");
    EXPECT_TRUE(a.closed());
    EXPECT_TRUE(b.closed());
    EXPECT_TRUE(c.closed());
    EXPECT_EQ(server.child.wait_exit(), 0);
    // Two orders for three connections, since the caller at the name prompt had no door to end.
    EXPECT_EQ(count(game.read("FAKEDOOR.LOG"), "end order"), 2);
    // The first four entries of 620 bytes behind the 64 at the start of the file, which take in
    // the nodes of both players; a freed entry is all zero bytes.
    std::string users = game.read("skyhost.tables").substr(64, 620 * 4);
    EXPECT_EQ(users.find_first_not_of('\0'), std::string::npos) << "every node freed";
    EXPECT_NE(server.log().find("server stopped"), std::string::npos);
}
