// skyhost serve with the real game: a whole visit with a firing exchange,
// a hang-up in the middle of a fight, two callers duelling each other's
// pilots, fifty callers at once, and Debian's telnet under tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/skyhost_support/testing.h"
#include "tests/time_scale.h"

using namespace skyhost::testing;

namespace {

// Builds the arguments that make the server run the real game as its door. Whatever a test passes
// in extra comes after them, as the fifty-caller test does with its limits.
std::vector<std::string> with_game(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--door", skyraid_program()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Answers the new-account dialogue and stops after the repeated password without waiting for the
// next text, because that depends on the terminal: the game's call sign prompt for a Player, a
// box-line question for a vt100. The "y" goes without a line end, as a one-key answer. The
// password is made from the name, so "Maria" gets "Maria-password", which the tests type again
// when they log in later.
void sign_up(TelnetCaller& c, const std::string& name) {
    c.wait_for("Enter your name: ");
    c.line(name);
    c.wait_for("Create it? (Y/N) ");
    c.send("y");
    c.wait_for("Choose a password: ");
    c.line(name + "-password");
    c.wait_for("Repeat the password: ");
    c.line(name + "-password");
}

// A caller who reads the game's text without its colours.
struct Player : TelnetCaller {
    // This terminal type is taken as UTF-8 without a question, so the game's first prompt follows
    // the sign-up directly.
    explicit Player(int port, const std::string& source = "")
        : TelnetCaller(port, "xterm-256color", source) {
        // The prompts are matched as plain text, so a colour sequence inside one would keep
        // wait_for from finding it.
        strip_colour = true;
    }
};

// Both are handed to record_field to pick a counter out of an account's record. A pilot who has
// fought no MIGs is expected to have 10 left, and 9 after one fight.
constexpr size_t kMigFightsLeft = 396;
constexpr size_t kUserFightsLeft = 398;

}  // namespace

TEST(SkyhostServeGame, WholeVisitThenAHangUpInTheMiddleOfAFight) {
    GameDirFixture game;
    ServerProcess server;
    ChildOptions o;
    o.env = {"SKYRAID_SEED=1"};
    server.start(game.path, with_game(), o);
    Player c(server.port);
    sign_up(c, "Maria");
    std::string banner = c.wait_for("Please enter your call sign > ");
    // The rule must reach the caller as U+2500 and U+2550 in UTF-8, not as the single bytes C4 and
    // CD of code page 437.
    EXPECT_NE(banner.find("\u2500\u2550\u2550\u2550"), std::string::npos) << "UTF-8 rule";
    c.line("Maverick");
    // Each of the four questions ends in "> ", so one answer per prompt keeps the caller in step
    // with the game.
    for (int i = 0; i < 4; i++) {
        c.wait_for("> ");
        c.line("Quip " + std::to_string(i));
    }
    c.wait_for("(AF - SRC): ");
    c.line("ATTACK");
    c.wait_for("Fight how many MIGS? ");
    c.line("1");
    c.wait_for("Command: ");
    std::string shot = exchange(c);
    EXPECT_EQ(shot.find("You have to fire"), std::string::npos) << shot;
    c.wait_for("Command: ");
    c.hang_up();  // in the middle of the fight
    // The hang-up ends only the caller's side; the server and the game finish in their own time.
    // The record is therefore read every 50 ms for up to about 15 seconds, and the loop ends early
    // once the counter has gone from 10 to 9. The check after it reads the field again, so a
    // timeout shows the value that was really there.
    for (int waited = 0; waited < 15000 && record_field(game, 1, kMigFightsLeft) != 9; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(record_field(game, 1, kMigFightsLeft), 9) << "the fight was saved";
    Player back(server.port);
    back.wait_for("Enter your name: ");
    // The account was made as "Maria": the name is found whatever its case, while the password is
    // typed exactly as before. The main prompt then comes with no call sign or quips asked, which
    // shows that the pilot was kept.
    back.line("maria");
    back.wait_for("Password: ");
    back.line("Maria-password");
    back.wait_for("(AF - SRC): ");
    back.line("QUIT");
    back.wait_for("Returning you to the bbs.");
    back.wait_for("Play again? (Y/N) ");
    back.send("n");
    EXPECT_TRUE(back.closed());
}

TEST(SkyhostServeGame, TwoCallersDuelEachOthersPilots) {
    GameDirFixture game;
    ServerProcess server;
    ChildOptions o;
    o.env = {"SKYRAID_SEED=7"};
    server.start(game.path, with_game(), o);
    // Anna signs up first and so holds account 1, the record whose fight counter is read at the
    // end.
    Player anna(server.port), bert(server.port);
    sign_up(anna, "Anna");
    enlist(anna, "Alpha");
    sign_up(bert, "Bert");
    enlist(bert, "Bravo");
    // While Bert plays, his pilot cannot be attacked: the host's node
    // table tells the game who is on line.
    anna.line("FIGHT");
    anna.wait_for("Fight which pilot? ");
    anna.line("Bravo");
    anna.wait_for("That player is in the game, try again later...");
    anna.wait_for("(AF - SRC): ");
    bert.line("QUIT");
    bert.wait_for("Play again? (Y/N) ");
    bert.send("n");
    // Waiting for the close matters: an earlier challenge could still find Bravo marked as being
    // in the game.
    EXPECT_TRUE(bert.closed());
    // Bert's node is free and his game marker gone: now the duel starts.
    anna.line("FIGHT");
    anna.wait_for("Fight which pilot? ");
    anna.line("Bravo");
    anna.wait_for("Command: ");
    exchange(anna);
    anna.wait_for("Command: ");
    anna.hang_up();
    // The duel is charged to the attacker, account 1, and again the save comes some time after the
    // hang-up, hence the polling.
    for (int waited = 0; waited < 15000 && record_field(game, 1, kUserFightsLeft) != 9;
         waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(record_field(game, 1, kUserFightsLeft), 9);
    // Bert comes back and reads what Alpha did to him.
    Player again(server.port);
    again.wait_for("Enter your name: ");
    again.line("Bert");
    again.wait_for("Password: ");
    again.line("Bert-password");
    // Holds everything sent between the password and the main prompt, which is where the news of
    // the attack has to appear.
    std::string arrival = again.wait_for("(AF - SRC): ");
    EXPECT_NE(arrival.find("Alpha"), std::string::npos) << arrival;
    again.line("QUIT");
    again.wait_for("Play again? (Y/N) ");
    again.send("n");
    EXPECT_TRUE(again.closed());
}

// A terminal that shows neither box line: two "no"s, and the roster comes
// in plain ASCII with its colours, its rules drawn with '-' and '='.
TEST(SkyhostServeGame, TwoNosGiveAPlainAsciiRoster) {
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_game());
    // A plain TelnetCaller rather than a Player, since the terminal type must be one the server
    // has to ask about, and the colours are part of what is checked.
    TelnetCaller c(server.port, "vt100");
    sign_up(c, "Vera");
    c.wait_for("(Y/N) ");
    c.send("n");
    c.wait_for("(Y/N) ");
    c.send("n");
    // Colours are dropped while the pilot is enlisted, so that the prompts match, and kept again
    // for the roster, whose escapes are looked for below.
    c.strip_colour = true;
    enlist(c, "Viper");
    c.strip_colour = false;
    // Text before this point includes the two box-line questions, whose bytes above 0x7E would
    // fail the ASCII check, so only what comes after LIST is examined.
    size_t from = c.text.size();
    c.line("LIST");
    c.wait_for("AF - SRC");
    std::string list = c.text.substr(from);
    // The bytes must be read as unsigned: where char is signed, 0xC4 would be negative and pass
    // the comparison.
    for (unsigned char b : list)
        ASSERT_LE(b, 0x7E) << list;
    EXPECT_NE(list.find("-" + std::string(76, '=') + "-"), std::string::npos) << list;
    EXPECT_NE(list.find("\x1b["), std::string::npos) << "the colours stay";
    EXPECT_NE(list.find("Viper"), std::string::npos) << list;
    c.line("QUIT");
    c.wait_for("Play again? (Y/N) ");
    c.send("n");
    EXPECT_TRUE(c.closed());
}

TEST(SkyhostServeGame, FiftyCallersAtOnce) {
    constexpr int kCallers = 50;
    GameDirFixture game;
    ServerProcess server;
    // Fifty password hashes at once take their time under an emulator.
    server.start(game.path, with_game({"--nodes", "60", "--per-minute", "100", "--login-time",
                                       scaled_seconds(30)}));
    // Held by pointer, so that growth of the vector does not move a live connection.
    std::vector<std::unique_ptr<Player>> callers;
    for (int i = 0; i < kCallers; i++)  // each from an address of its own
        callers.push_back(
            std::make_unique<Player>(server.port, "127.0.1." + std::to_string(i + 1)));
    auto name = [](int i) { return "Pilot" + std::to_string(100 + i); };
    // Gives each caller a different call sign made of letters: 0 is "SignAa", 27 is "SignBb" and
    // 49 is "SignBx".
    auto call_sign = [](int i) {
        return std::string("Sign") + static_cast<char>('A' + i / 26) +
               static_cast<char>('a' + i % 26);
    };
    // Every step is taken by all fifty before the next one.
    auto round = [&](const std::string& wanted, const std::function<std::string(int)>& answer) {
        // The waiting stops at the first failure, so that the remaining callers do not each use up
        // a minute as well. The false result then ends the test through ASSERT_TRUE.
        for (int i = 0; i < kCallers && !::testing::Test::HasFailure(); i++)
            callers[i]->wait_for(wanted, 60000);
        for (int i = 0; i < kCallers; i++)
            callers[i]->send(answer(i));
        return !::testing::Test::HasFailure();
    };
    // Makes an answer that is the same for every caller. It adds the line end itself because round
    // uses send, not line.
    auto line = [](const std::string& text) { return [text](int) { return text + "\r\n"; }; };
    ASSERT_TRUE(round("Enter your name: ", [&](int i) { return name(i) + "\r\n"; }));
    ASSERT_TRUE(round("Create it? (Y/N) ", [](int) { return std::string("y"); }));
    ASSERT_TRUE(round("Choose a password: ", [&](int i) { return name(i) + "-pw\r\n"; }));
    ASSERT_TRUE(round("Repeat the password: ", [&](int i) { return name(i) + "-pw\r\n"; }));
    ASSERT_TRUE(
        round("Please enter your call sign > ", [&](int i) { return call_sign(i) + "\r\n"; }));
    for (int q = 0; q < 4; q++)
        ASSERT_TRUE(round("> ", line("Quip")));
    ASSERT_TRUE(round("(AF - SRC): ", line("QUIT")));
    ASSERT_TRUE(round("Play again? (Y/N) ", [](int) { return std::string("n"); }));
    for (int i = 0; i < kCallers; i++)
        EXPECT_TRUE(callers[i]->closed()) << i;
    // Which caller got which account number does not matter here: nobody fought, so each of the
    // fifty must still have 10.
    for (int account = 1; account <= kCallers; account++)
        EXPECT_EQ(record_field(game, account, kMigFightsLeft), 10) << account;
    // Sixty nodes give 61 entries of 620 bytes, one more than --nodes, starting at byte 64. A
    // freed entry is all zero bytes, so one byte left over from any session fails the check.
    std::string users = game.read("skyhost.tables").substr(64, 620 * 61);
    EXPECT_EQ(users.find_first_not_of('\0'), std::string::npos) << "every node freed";
    EXPECT_EQ(server.log().find("crashed"), std::string::npos);
}

TEST(SkyhostServeGame, DebianTelnetUnderTmux) {
    if (system("command -v tmux >/dev/null 2>&1 && command -v telnet >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux or telnet missing";
    GameDirFixture game;
    ServerProcess server;
    server.start(game.path, with_game());
    // A tmux server of its own, named after the process id, so that the kill-server at the end
    // leaves other tmux sessions alone.
    std::string socket = "skyhost-telnet-" + std::to_string(getpid());
    // Runs one tmux command and returns what it printed; if the command cannot be started the
    // result is empty.
    auto tmux = [&](const std::string& args) {
        std::string out, cmd = "tmux -L " + socket + " " + args;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (p) pclose(p);
        return out;
    };
    // Looks at the visible screen, not at a stream: text that is still there from an earlier step
    // matches at once, so each step has to wait for something new. A timeout is recorded as a
    // failure but does not stop the test.
    auto pane_shows = [&](const std::string& text) {
        std::string pane;
        for (int waited = 0; waited < 15000; waited += 50) {
            pane = tmux("capture-pane -p -t t");
            if (pane.find(text) != std::string::npos) return pane;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the pane never showed \"" << text << "\":\n" << pane;
        return pane;
    };
    // With -l the text is typed literally instead of being read as key names, so Enter needs a
    // command of its own. The text stands in single quotes for the shell and must not contain one.
    auto keys = [&](const std::string& text) {
        tmux("send-keys -t t -l '" + text + "'");
        tmux("send-keys -t t Enter");
    };
    // The sleep keeps the pane open after telnet has ended; without it the closing message could
    // vanish before it is captured.
    tmux("-u new-session -d -s t -x 100 -y 30 'LANG=C.UTF-8 telnet 127.0.0.1 " +
         std::to_string(server.port) + "; sleep 30'");
    pane_shows("Enter your name:");
    keys("Tina");
    pane_shows("Create it? (Y/N)");
    tmux("send-keys -t t y");
    pane_shows("Choose a password:");
    keys("tinas-password");
    pane_shows("Repeat the password:");
    keys("tinas-password");
    std::string pane = pane_shows("Please enter your call sign >");
    EXPECT_NE(pane.find("\u2500\u2550\u2550\u2550"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("tinas-password"), std::string::npos) << "no echo of the password";
    // Given in place of a call sign, this leaves the game before a pilot is enlisted, and the
    // server goes on to its own question.
    keys("GOODBYE");
    pane_shows("Play again? (Y/N)");
    tmux("send-keys -t t n");
    pane_shows("Connection closed by foreign host.");
    tmux("kill-server");
}
