// GAMBLE through the real door, with seeds chosen for the outcomes: bets
// won and lost, and a pilot without cash.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "tests/scripted_host.h"
#include "tests/visit.h"

namespace {
// Each test sends a scripted visit to the club, compares every reply it checks in full, then quits
// and reads the saved account back. The expected text is built from welcome() and ask(), while
// bet_won() replays the draws to find a seed with the wanted outcomes.
const char* kPrompt = kMainPrompt;

// One bet as the club draws it: r1 before the question, r2 after it.
bool bet_won(Generator& g) {
    // Separate statements fix the order of the two draws; swapping them would pick seeds for other
    // outcomes.
    int r1 = g.next() % 2;
    int r2 = g.roll(20);
    return (r1 == 0 && r2 <= 10) || (r1 == 1 && r2 >= 11);
}

std::string welcome() {
    return "\r\rWelcome to the Sky-Raid club Maverick.\r"
           "\rYou have a 50/50 chance of doubling your money."
           "\rBut then again, you have a 50/50 chance of losing it!";
}
std::string ask(unsigned long cash) {
    return "\r\rYou have $" + std::to_string(cash) +
           " cash on you.\rHow much do you want to gamble? > ";
}
}  // namespace

TEST(Club, BetsWonAndLost) {
    // Both calls share one generator, so the second judges the draws that follow the first bet's:
    // a win, then a loss.
    std::string seed =
        std::to_string(find_seed([](Generator& g) { return bet_won(g) && !bet_won(g); }));
    TempGameDir dir;
    PilotRecord p = make_pilot();
    p.cash = 1000;
    Visit v(dir, p, node(1, "Test User", "Tester", "42", seed));
    EXPECT_EQ(v.answer("GAMBLE", "> "), welcome() + ask(1000));
    // The stake leaves first and twice its amount comes back: 1000 - 100 + 200 = 1200.
    EXPECT_EQ(v.answer("100", "> "), "\rYou have won $200." + ask(1200));
    EXPECT_EQ(v.answer("300", "> "),
              "\rYou graciously donated $300 to the officer's club!" + ask(900));
    EXPECT_EQ(v.answer("quit"), kPrompt);
    EXPECT_EQ(v.quit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.cash, 900u);
    EXPECT_EQ(saved.gambles_left, 7);
}

TEST(Club, NoCashOnlyWelcomes) {
    TempGameDir dir;
    PilotRecord p = make_pilot();
    p.cash = 0;
    Visit v(dir, p, node(1, "Test User", "Tester", "42", "1"));
    EXPECT_EQ(v.answer("gamble"), welcome() + "\rYou dont have any cash on you..." + kPrompt);
    EXPECT_EQ(v.quit(), 0);
    EXPECT_EQ(read_account(dir, 42).gambles_left, 10);
}
