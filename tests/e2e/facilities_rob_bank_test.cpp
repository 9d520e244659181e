// ROB BANK through the real door, with seeds chosen for the outcomes: a
// robbery caught, and one that empties the banks while another pilot plays
// on a second node.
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
const char* kPrompt = kMainPrompt;
const char* kRobQuestion =
    "\r*** Warning ***\rRobbing the hanger will bring extra migs to the area."
    "\rDo you still want to rob the hanger? ";

PilotRecord other(int16_t number, const char* call_sign, const char* host_name, uint32_t bank) {
    PilotRecord p = make_pilot(number, call_sign, call_sign);
    set_field(p.host_name, kHostNameWidth, host_name);
    p.bank = bank;
    return p;
}
}  // namespace

TEST(Robbery, CaughtBringsMoreMigs) {
    std::string seed = std::to_string(find_seed([](Generator& g) { return g.roll(2) != 1; }));
    TempGameDir dir;
    write_account(dir, other(7, "Viper", "Viper User", 1000));
    PilotRecord p = make_pilot();
    p.airfield = 3;
    p.migs_left = 0;
    Visit v(dir, p, node(1, "Test User", "Tester", "42", seed));
    EXPECT_EQ(v.answer("ROB BANK", "hanger? "), kRobQuestion);
    EXPECT_EQ(v.answer("yes"),
              std::string("\rYou was caught, Now here come them extra MIGs.") + kPrompt);
    EXPECT_EQ(v.quit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.migs_left, 15);
    EXPECT_EQ(saved.robberies_today, 1);
    EXPECT_EQ(read_account(dir, 7).bank, 1000u);
}

// Iceman plays on node 2 while Maverick robs on node 1: his bank is passed
// over, and his own visit saves it as it was.
TEST(Robbery, SuccessPassesOverAPilotPlayingOnAnotherNode) {
    std::string seed = std::to_string(find_seed([](Generator& g) { return g.roll(2) == 1; }));
    TempGameDir dir;
    auto tables = std::make_shared<HostTables>(4);
    write_account(dir, other(7, "Viper", "Viper User", 1000));
    PilotRecord iceman = other(9, "Iceman", "Ice User", 500);
    Visit ice(dir, iceman, node(2, "Ice User", "Iceman", "9", "5"), tables);
    PilotRecord p = make_pilot();
    p.migs_left = 0;
    p.bank = 200;
    Visit v(dir, p, node(1, "Test User", "Tester", "42", seed), tables);
    v.answer("rob bank", "hanger? ");
    EXPECT_EQ(
        v.answer("YES"),
        std::string("\rYou was successfull, you robbed the hanger for $1200 dollars.") + kPrompt);
    EXPECT_EQ(v.quit(), 0);
    EXPECT_EQ(ice.quit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.cash, 50u + 1200u);
    EXPECT_EQ(saved.bank, 0u);
    EXPECT_EQ(saved.robberies_today, 1);
    EXPECT_EQ(read_account(dir, 7).bank, 0u);
    EXPECT_EQ(read_account(dir, 9).bank, 500u);
}
