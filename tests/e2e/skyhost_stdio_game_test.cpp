// Whole visits of the real game through skyhost stdio: enlistment, a MIG
// fight with the space typed while the target number is on the screen, and
// a hang-up in the middle of the fight that still saves the pilot.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

std::vector<std::string> visit_args(const GameDirFixture& game) {
    return {"stdio",  game.path,         "--user",     "Visitor", "--account", "42",
            "--door", skyraid_program(), "--pause-ms", "0",       "--plain"};
}

void enlist(Child& host) {
    host.wait_for("Please enter your call sign > ");
    host.write("Maverick\r");
    for (int i = 0; i < 4; i++) {
        host.wait_for("> ");
        host.write("Quip " + std::to_string(i) + "\r");
    }
    host.wait_for("(AF - SRC): ");
}

// Starts a fight against one MIG and plays one exchange, pressing the space
// as soon as the target number shows. Returns the exchange's text.
std::string fight_one_exchange(Child& host) {
    host.write("ATTACK\r");
    host.wait_for("Fight how many MIGS? ");
    host.write("1\r");
    host.wait_for("Command: ");
    host.write("Fight\r");
    std::string prompt = host.wait_for("Hit any key to continue....");
    size_t at = prompt.find("at the number ");
    EXPECT_NE(at, std::string::npos) << prompt;
    std::string number = prompt.substr(at + 14, 1);
    host.write("k");
    host.wait_for(number + ".");
    host.write(" ");
    return host.wait_for("\r\r", 5000) + host.wait_for("hit points left.");
}

constexpr int kStdioAccount = 42;  // the account visit_args names
constexpr size_t kHitPoints = 388;
constexpr size_t kMigFightsLeft = 396;

}  // namespace

TEST(SkyhostStdioGame, WholeVisitWithAFiringExchange) {
    GameDirFixture game;
    Child host;
    ChildOptions o;
    o.env = {"SKYRAID_SEED=1"};
    host.start(skyhost_program(), visit_args(game), o);
    enlist(host);
    std::string shot = fight_one_exchange(host);
    EXPECT_EQ(shot.find("You have to fire"), std::string::npos) << "the space reached the door";
    EXPECT_TRUE(shot.find("You hit your opponent") != std::string::npos ||
                shot.find("Your shots miss") != std::string::npos ||
                shot.find("just dent") != std::string::npos)
        << shot;
    host.wait_for("Command: ");
    host.write("Run\r");
    host.wait_for("(AF - SRC): ");
    host.write("QUIT\r");
    host.wait_for("Returning you to the bbs.");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(record_field(game, kStdioAccount, kMigFightsLeft), 9);
}

TEST(SkyhostStdioGame, HangUpInTheMiddleOfAFightSavesThePilot) {
    GameDirFixture game;
    Child host;
    ChildOptions o;
    o.env = {"SKYRAID_SEED=1"};
    host.start(skyhost_program(), visit_args(game), o);
    enlist(host);
    EXPECT_EQ(record_field(game, kStdioAccount, kMigFightsLeft), 10) << "saved at enlistment";
    fight_one_exchange(host);
    host.wait_for("Command: ");
    int16_t hit_points_before = record_field(game, kStdioAccount, kHitPoints);
    host.close_input();  // the caller hangs up at the combat prompt
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(record_field(game, kStdioAccount, kMigFightsLeft), 9)
        << "the fight's state was saved";
    EXPECT_LE(record_field(game, kStdioAccount, kHitPoints), hit_points_before);
    EXPECT_NE(host.error_output().find("end order to the door (caller gone: end of input)"),
              std::string::npos)
        << host.error_output();
    EXPECT_EQ(game.read("skyhost.tables").substr(64 + 620, 620), std::string(620, '\0'));
}
