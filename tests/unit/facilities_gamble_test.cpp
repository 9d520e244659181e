// GAMBLE, the officers' club: the bets and the day's counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/catalog.h"
#include "data/game_config.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
// Runs the GAMBLE command with scripted random values and typed lines, and checks the full screen
// text, the cash and the day's counter after each visit. Two tables drive it: one varies the stake
// and the two random values, the other the starting counter. Each case sets the pilot and script()
// before run(), since the command draws its values in order. The expected text is built from one
// prompt and one result per pass, so a missing or extra pass shows up as a text difference.
std::string money(unsigned long long amount) {
    return std::to_string(amount);
}

using GambleFixture = DoorFixture;

std::string welcome() {
    return "\r\r^3Welcome to the Sky-Raid club Maverick.\r"
           "\rYou have a 50/50 chance of doubling your money."
           "\rBut then again, you have a 50/50 chance of losing it!";
}
// Shows the balance before the stake is taken, so the prompt after a bet confirms its result on
// screen as well as in the record.
std::string ask(unsigned long cash) {
    return "\r\r^3You have ^5$" + money(cash) +
           " ^3cash on you.\rHow much do you want to gamble? > ^2";
}
// Takes a 64-bit amount because twice the highest stake, 8589934590, does not fit in 32 bits.
std::string won(unsigned long long amount) {
    return "\r^3You have won ^5$" + money(amount) + "^3.";
}
std::string lost(unsigned long amount) {
    return "\r^3You graciously donated ^5$" + money(amount) + " ^3to the officer's club!";
}
const char* const kNoCash = "\r^3You dont have any cash on you...";
const char* const kTooMuch = "\r^3You dont have that kinda cash on you.";
const char* const kEnough = "\r\r^3You have gambled enough today...";

// The typed lines must bring the visit to an end, by QUIT, by a stake that reads as 0, or by
// losing all the cash.
struct BetCase {
    const char* name;
    uint32_t cash;
    std::vector<int> randoms;  // r1 source, then roll(20) source, per pass
    std::vector<std::string> lines;
    std::string shown;  // after the welcome lines
    uint32_t cash_after;
    int16_t gambles_after;  // from 10
};

TEST_F(GambleFixture, Bets) {
    // Which side of this boundary wins depends on whether r1 is even or odd, so both rolls are
    // tried with both kinds of r1.
    const int r2_10 = value_for_roll(10, 20);
    const int r2_11 = value_for_roll(11, 20);
    // The last value in most lists is the r1 of the closing pass, drawn before QUIT is read; no
    // second roll follows it. A refused stake draws no second roll either, which is why 1001 needs
    // just two values for two passes.
    const BetCase cases[] = {
        {"r1 0 and r2 10 wins",
         1000,
         {0, r2_10, 0},
         {"100", "QUIT"},
         ask(1000) + won(200) + ask(1200),
         1200,
         8},
        {"r1 0 and r2 11 loses",
         1000,
         {2, r2_11, 0},
         {"100", "quit"},
         ask(1000) + lost(100) + ask(900),
         900,
         8},
        {"r1 1 and r2 11 wins",
         1000,
         {1, r2_11, 0},
         {"100", "Quit"},
         ask(1000) + won(200) + ask(1200),
         1200,
         8},
        {"r1 1 and r2 10 loses",
         1000,
         {3, r2_10, 0},
         {"100", "0"},
         ask(1000) + lost(100) + ask(900),
         900,
         8},
        {"r1 0 and r2 0 wins",
         1000,
         {0, 0, 0},
         {"1", "QUIT"},
         ask(1000) + won(2) + ask(1002),
         1002,
         8},
        {"a stake equal to cash won triples it",
         1000,
         {0, r2_10, 0},
         {"1000", "QUIT"},
         ask(1000) + won(2000) + ask(3000),
         3000,
         8},
        {"a stake equal to cash lost ends at step 2",
         1000,
         {0, r2_11},
         {"1000"},
         ask(1000) + lost(1000) + kNoCash,
         0,
         9},
        {"more than cash is refused and counts",
         1000,
         {0, 0},
         {"1001", "QUIT"},
         ask(1000) + kTooMuch + ask(1000),
         1000,
         8},
        {"a minus sign reads as a huge stake",
         1000,
         {0, 0},
         {"-5", "QUIT"},
         ask(1000) + kTooMuch + ask(1000),
         1000,
         8},
        {"leading blanks and a plus sign",
         1000,
         {0, r2_10, 0},
         {"  +50 dollars", "QUIT"},
         ask(1000) + won(100) + ask(1100),
         1100,
         8},
        {"a line without a number leaves", 1000, {0}, {"lots"}, ask(1000), 1000, 9},
        {"an empty line leaves", 1000, {0}, {""}, ask(1000), 1000, 9},
        {"0 leaves", 1000, {0}, {"0"}, ask(1000), 1000, 9},
        {"winnings stop cash at its limit",
         4294967295u,
         {0, r2_10, 0},
         {"4294967295", "QUIT"},
         ask(4294967295ul) + won(8589934590ull) + ask(4294967295ul),
         4294967295u,
         8},
    };
    for (const BetCase& c : cases) {
        SCOPED_TRACE(c.name);
        game.current_pilot.cash = c.cash;
        game.current_pilot.gambles_left = 10;
        // Assigning the list drops leftovers, so a case that used fewer values than it was given
        // cannot upset the next.
        script().assign(c.randoms.begin(), c.randoms.end());
        EXPECT_EQ(run(cmd_gamble, c.lines), plain(welcome() + c.shown));
        EXPECT_EQ(game.current_pilot.cash, c.cash_after);
        EXPECT_EQ(game.current_pilot.gambles_left, c.gambles_after);
    }
}

struct CounterCase {
    int16_t gambles_left;
    uint32_t cash;
    int prompts;  // each answered with a lost bet of 1
    int16_t gambles_after;
    const char* ending;
};

// The counter is lowered before it is tested, on every pass that gets past
// the cash test; the welcome lines come first every time.
TEST_F(GambleFixture, DailyCounter) {
    // With 10 left, nine passes lower the counter to 1 and prompt, and the tenth lowers it to 0
    // and ends the visit. With no cash the counter stays at 1, because the cash test comes first.
    // The lowest int16_t value stays where it is instead of wrapping.
    const CounterCase cases[] = {
        {10, 1000, 9, 0, kEnough},  // a day's ten gambles give nine prompts
        {3, 1000, 2, 0, kEnough},   {1, 1000, 0, 0, kEnough}, {0, 1000, 0, -1, kEnough},
        {-5, 1000, 0, -6, kEnough}, {1, 0, 0, 1, kNoCash},    {-32768, 1000, 0, -32768, kEnough},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.gambles_left);
        game.current_pilot.gambles_left = c.gambles_left;
        game.current_pilot.cash = c.cash;
        std::vector<std::string> lines;
        std::string shown = welcome();
        script().clear();
        for (int i = 0; i < c.prompts; i++) {
            // 0 is even and 11 is above the boundary, so the bet of 1 is lost.
            script().push_back(0);
            script().push_back(value_for_roll(11, 20));
            lines.push_back("1");
            // Each earlier loss took 1, so prompt i shows the starting cash less i: 1000, 999, 998
            // and so on.
            shown += ask(c.cash - i) + lost(1);
        }
        // The ending follows the last loss with no further prompt, so one prompt too many also
        // fails the comparison.
        shown += c.ending;
        EXPECT_EQ(run(cmd_gamble, lines), plain(shown));
        EXPECT_EQ(game.current_pilot.gambles_left, c.gambles_after);
    }
}
}  // namespace
