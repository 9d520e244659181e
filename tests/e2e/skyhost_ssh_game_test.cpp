// The game over SSH, with the real door: a sign-up through the new-user
// name, one exchange of a fight and QUIT; a hang-up in the middle of a
// fight saves the pilot as a telnet hang-up does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/skyhost_support/ssh_caller.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

constexpr size_t kMigFightsLeft = 396;

void start(ServerProcess& server, const GameDirFixture& game) {
    server.telnet = false;
    server.ssh = true;
    ChildOptions o;
    o.env = {"SKYRAID_SEED=1"};
    server.start(game.path, {"--door", skyraid_program(), "--per-minute", "1000"}, o);
}

// Through the new-user name: the account, then the pilot, up to the
// command prompt.
void sign_up_and_enlist(SshCaller& c, const std::string& name) {
    ASSERT_TRUE(c.connect()) << c.error();
    ASSERT_EQ(c.none(), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(c.open_channel() && c.pty("xterm-256color", 80, 24) && c.shell());
    c.wait_for("Enter your name: ");
    c.line(name);
    c.wait_for("Create it? (Y/N) ");
    c.send("y");
    c.wait_for("Choose a password: ");
    c.line(name + "-password");
    c.wait_for("Repeat the password: ");
    c.line(name + "-password");
    std::string banner = c.wait_for("Please enter your call sign > ");
    EXPECT_NE(banner.find("\u2500\u2550\u2550\u2550"), std::string::npos) << "UTF-8";
    c.line("Maverick");
    for (int i = 0; i < 4; i++) {
        c.wait_for("> ");
        c.line("Quip " + std::to_string(i));
    }
    c.wait_for("(AF - SRC): ");
}

void into_fight(SshCaller& c) {
    c.line("ATTACK");
    c.wait_for("Fight how many MIGS? ");
    c.line("1");
    c.wait_for("Command: ");
}

}  // namespace

// One exchange of a fight, GOODBYE at the combat prompt (back to the host:
// "Play again?"); back with the password, QUIT at the command prompt.
TEST(SkyhostSshGame, OneExchangeThenQuit) {
    GameDirFixture game;
    ServerProcess server;
    start(server, game);
    {
        SshCaller c(server.ssh_port, "new");
        c.strip_colour = true;
        sign_up_and_enlist(c, "Maria");
        into_fight(c);
        std::string shot = exchange(c);
        EXPECT_EQ(shot.find("You have to fire"), std::string::npos) << shot;
        c.wait_for("Command: ");
        c.line("GOODBYE");
        c.wait_for("Play again? (Y/N) ");
        c.send("n");
        c.wait_for("Goodbye!");
        EXPECT_TRUE(c.closed());
    }
    EXPECT_EQ(record_field(game, 1, kMigFightsLeft), 9) << "the fight counted";
    SshCaller back(server.ssh_port, "maria");
    back.strip_colour = true;
    ASSERT_TRUE(back.connect());
    ASSERT_EQ(back.password("Maria-password"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(back.open_channel() && back.pty("xterm") && back.shell());
    back.wait_for("(AF - SRC): ");
    back.line("QUIT");
    back.wait_for("Returning you to the bbs.");
    back.wait_for("Play again? (Y/N) ");
    back.send("n");
    back.wait_for("Goodbye!");
    EXPECT_TRUE(back.closed());
}

TEST(SkyhostSshGame, HangUpInTheMiddleOfAFightSaves) {
    GameDirFixture game;
    ServerProcess server;
    start(server, game);
    {
        SshCaller c(server.ssh_port, "new");
        c.strip_colour = true;
        sign_up_and_enlist(c, "Maria");
        into_fight(c);
        exchange(c);
        c.wait_for("Command: ");
        c.hang_up();  // the connection dropped, no word of SSH
    }
    for (int waited = 0; waited < 15000 && record_field(game, 1, kMigFightsLeft) != 9; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(record_field(game, 1, kMigFightsLeft), 9) << "the fight was saved";
    SshCaller back(server.ssh_port, "maria");
    back.strip_colour = true;
    ASSERT_TRUE(back.connect());
    ASSERT_EQ(back.password("Maria-password"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(back.open_channel() && back.pty("xterm") && back.shell());
    back.wait_for("(AF - SRC): ");
    back.line("QUIT");
    back.wait_for("Play again? (Y/N) ");
    back.send("n");
    EXPECT_TRUE(back.closed());
}
