// The officers' club (GAMBLE) and the hangar robbery (ROB BANK): the bets
// and the day's counter, the robbery's odds, a failure, and a success that
// empties the banks of the accounts it may touch.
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
// Plays the officers' club and the hangar robbery against scripted random values and compares the
// screen text, the pilot's cash, bank and counters, and the account files left behind. A test
// first fills game.current_pilot, writes the accounts it needs and loads script(), and only then
// calls run(), because the random values are used up in order. Small builders give the expected
// messages with their ^ colour codes, and plain() is applied to them before the comparison. The
// club tests are driven by tables; the robbery tests also check which files changed and how much
// was taken from each.
std::string money(unsigned long long amount) {
    return std::to_string(amount);
}

struct ClubFixture : DoorFixture {
    // The base set-up goes first, so that the MIG count set here is the one the tests start with.
    // Tests that need other odds set migs_left again themselves.
    void SetUp() override {
        DoorFixture::SetUp();
        game.current_pilot.migs_left = 0;  // robbery odds N = 2: a value of 16384 succeeds
    }
};

// ---- officers' club ----

std::string welcome() {
    // The call sign in the greeting is that of the fixture's pilot, so a change of the default
    // pilot breaks each club test.
    return "\r\r^3Welcome to the Sky-Raid club Maverick.\r"
           "\rYou have a 50/50 chance of doubling your money."
           "\rBut then again, you have a 50/50 chance of losing it!";
}
// The amount is the cash at the start of a pass, so a chain of ask() calls also checks the balance
// after each bet.
std::string ask(unsigned long cash) {
    return "\r\r^3You have ^5$" + money(cash) +
           " ^3cash on you.\rHow much do you want to gamble? > ^2";
}
// The amount is twice the stake and needs 64 bits: a stake of 4294967295 is announced as
// 8589934590, although cash itself cannot hold that.
std::string won(unsigned long long amount) {
    return "\r^3You have won ^5$" + money(amount) + "^3.";
}
std::string lost(unsigned long amount) {
    return "\r^3You graciously donated ^5$" + money(amount) + " ^3to the officer's club!";
}
// Ends the visit when cash is 0. That test comes before the counter is lowered, so this ending
// costs no gamble.
const char* const kNoCash = "\r^3You dont have any cash on you...";
// A refusal does not end the visit: the next pass asks again, and the refused pass has still used
// a gamble.
const char* const kTooMuch = "\r^3You dont have that kinda cash on you.";
const char* const kEnough = "\r\r^3You have gambled enough today...";

// One visit to the club. The first random value is drawn before the stake is asked for and the
// second only for an accepted stake, so a visit that ends with QUIT needs one more value for its
// last prompt.
struct BetCase {
    const char* name;
    uint32_t cash;
    std::vector<int> randoms;  // r1 source, then roll(20) source, per pass
    std::vector<std::string> lines;
    std::string shown;  // after the welcome lines
    uint32_t cash_after;
    int16_t gambles_after;  // from 10
};

TEST_F(ClubFixture, Bets) {
    // Rolls 10 and 11 are the two sides of the boundary: an even r1 wins with 10 and loses with
    // 11, an odd r1 the reverse.
    const int r2_10 = value_for_roll(10, 20);
    const int r2_11 = value_for_roll(11, 20);
    // A win adds twice the stake and keeps the stake in cash, so 100 out of 1000 gives 1200, not
    // 1100. Leaving at the second prompt has lowered the counter twice, from 10 to 8; losing all
    // the cash stops the second pass before the counter, which leaves 9.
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
        // Replaces whatever an earlier case left over, so each case starts at its own first value.
        script().assign(c.randoms.begin(), c.randoms.end());
        EXPECT_EQ(run(officers_club, c.lines), plain(welcome() + c.shown));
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
TEST_F(ClubFixture, DailyCounter) {
    // Starting from 3, the passes lower the counter to 2 and 1, each with a prompt, and then to 0,
    // which ends the visit. A start of 0 or less is still lowered once, except at -32768, where it
    // stays put and does not wrap to a positive count.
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
            // An even first value with a roll of 11 loses, so the cash falls by exactly 1 per
            // prompt and never runs out before the counter does.
            script().push_back(0);
            script().push_back(value_for_roll(11, 20));
            lines.push_back("1");
            shown += ask(c.cash - i) + lost(1);
        }
        shown += c.ending;
        EXPECT_EQ(run(officers_club, lines), plain(shown));
        EXPECT_EQ(game.current_pilot.gambles_left, c.gambles_after);
    }
}

// ---- hangar robbery ----

const char* const kCaught = "\r^3You was caught, Now here come them extra MIGs.^0";
// The total is what was really moved into cash, which can be less than the banks held when cash
// reaches its limit.
std::string robbed(unsigned long total) {
    return "\r^3You was successfull, you robbed the hanger for ^5$" + money(total) +
           " ^3dollars.^0";
}

struct OddsCase {
    const char* name;
    int16_t migs_left;
    int16_t jet;  // catalogue index: 0 strength 1, 4 strength 5, 14 strength 20
    int value;    // the generator value behind roll(N)
    bool success;
};

// Success is roll(N) == 1, that is 32767 <= r x N < 65534; values at both
// edges pin N exactly.
TEST_F(ClubFixture, RobberyOdds) {
    // The N in the names agrees with ten times the MIGs divided by the jet's strength, held
    // between 2 and 32767: 10 MIGs at strength 5 give 100 / 5 = 20, and 3 MIGs at strength 20 give
    // 30 / 20 = 1, raised to 2. The value 10923 tells N 2 from N 3: times 3 it is 32769, a
    // success, but times 2 it is 21846, a failure.
    const OddsCase cases[] = {
        {"no MIGs: N 2, below", 0, 0, 16383, false},
        {"no MIGs: N 2, lowest", 0, 0, 16384, true},
        {"no MIGs: N 2, highest", 0, 0, 32766, true},
        {"no MIGs: N 2, not 3", 0, 0, 10923, false},
        {"10 MIGs, strength 1: N 100, below", 10, 0, 327, false},
        {"10 MIGs, strength 1: N 100, lowest", 10, 0, 328, true},
        {"10 MIGs, strength 1: N 100, highest", 10, 0, 655, true},
        {"10 MIGs, strength 1: N 100, above", 10, 0, 656, false},
        {"3 MIGs, strength 20: a 1, N 2", 3, 14, 16384, true},
        {"3 MIGs, strength 20: N 2, not 3", 3, 14, 10923, false},
        {"10 MIGs, strength 5: N 20, below", 10, 4, 1638, false},
        {"10 MIGs, strength 5: N 20, lowest", 10, 4, 1639, true},
        {"negative MIGs: N 2", -40, 0, 16384, true},
        {"a crowded airfield: N held at 32767", 32767, 0, 1, true},
        {"a crowded airfield: N held at 32767, 2", 32767, 0, 2, false},
    };
    for (const OddsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pilot for each case, since a failure adds MIGs and would shift the odds of the
        // next one.
        game.current_pilot = make_pilot();
        game.current_pilot.migs_left = c.migs_left;
        game.current_pilot.jet = c.jet;
        // The robbery needs at least one account file before it rolls. The pilot's own is enough,
        // and with nothing banked a success reports a total of 0.
        write_account(dir, game.current_pilot);
        script() = {c.value};
        std::string shown = run(rob_hangar, {});
        EXPECT_EQ(shown, plain(c.success ? robbed(0) : kCaught));
        // The default airfield adds 5 MIGs on a failure. The sum is made in int and then held at
        // 32767, so the crowded airfield neither grows nor wraps.
        int migs_after = c.success ? c.migs_left : std::min(32767, c.migs_left + 5);
        EXPECT_EQ(game.current_pilot.migs_left, migs_after);
    }
}

TEST_F(ClubFixture, FailedRobberyAddsAirfieldTimesFiveMigs) {
    game.current_pilot.airfield = 7;
    game.current_pilot.migs_left = 70;
    game.current_pilot.bank = 300;
    write_account(dir, game.current_pilot);
    // A value of 0 rolls 0 whatever N is, so the failure does not depend on the 70 MIGs set above.
    script() = {0};
    EXPECT_EQ(run(rob_hangar, {}), plain(kCaught));
    // Airfield 7 adds 7 x 5 = 35 MIGs to the 70. Bank and cash must stay as they were.
    EXPECT_EQ(game.current_pilot.migs_left, 105);
    EXPECT_EQ(game.current_pilot.bank, 300u);
    EXPECT_EQ(game.current_pilot.cash, 50u);
}

TEST_F(ClubFixture, NoAccountFilesMeansNoRollAndNoMigs) {
    // This value would succeed at N 2, so the empty output and the unused value show that the
    // robbery stopped before its roll.
    script() = {16384};
    EXPECT_EQ(run(rob_hangar, {}), "");
    EXPECT_EQ(script().size(), 1u) << "rolled without accounts";
    EXPECT_EQ(game.current_pilot.migs_left, 0);
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n");
}

struct Account {
    PilotRecord record;
    bool robbed;  // its bank is taken
};

// The host name is what ties an account to a user on line. The cash of 20 is there to show that
// only the bank is taken.
PilotRecord other(int16_t number, const char* call_sign, const char* host_name, uint32_t bank) {
    PilotRecord p = make_pilot(number, call_sign, call_sign);
    set_field(p.host_name, kHostNameWidth, host_name);
    p.bank = bank;
    p.cash = 20;
    p.airfield = 3;
    return p;
}

TEST_F(ClubFixture, SuccessEmptiesTheBanksItMayTouch) {
    // Iceman plays on node 2 at this moment; Goose's user is on line on
    // node 3 but in another program; Jester is held in a duel.
    host->tables().set_user(2, "Ice User", "Iceman", "9", 'N');
    host->tables().set_user(3, "Goose User", "Goose", "10", 'N');
    // The copied lengths include the ending zero. Node 2 counts as playing by its program name
    // together with a user name that matches "ice user" without regard to case.
    memcpy(host->tables().node_entry(2) + kProgramNameOffset, "SKY-RAID", 9);
    memcpy(host->tables().node_entry(3) + kProgramNameOffset, "Other", 6);
    const Account accounts[] = {
        {other(7, "Viper", "Viper User", 1000), true},
        {other(8, "Ghost", "Ghost User", 0), false},
        {other(9, "Iceman", "ice user", 500), false},
        {other(10, "Goose", "Goose User", 400), true},
        {other(11, "Jester", "Jester User", 700), false},
    };
    for (const Account& a : accounts)
        write_account(dir, a.record);
    // The lock file carries the account's number, 11, and is enough to keep Jester's 700 out of
    // the take.
    dir.write("USERS/00000011.lok", "1111111");
    game.current_pilot.bank = 300;
    write_account(dir, game.current_pilot);
    game.current_pilot.bank = 450;  // 150 deposited since the last save
    script() = {16384};

    // The robber's own share is the 450 in memory, not the 300 on file. The total is 450 + 1000 +
    // 400 = 1850, which lifts cash from 50 to 1900.
    EXPECT_EQ(run(rob_hangar, {}), plain(robbed(450 + 1000 + 400)));
    EXPECT_EQ(game.current_pilot.cash, 50u + 450u + 1000u + 400u);
    EXPECT_EQ(game.current_pilot.bank, 0u);
    for (const Account& a : accounts) {
        SCOPED_TRACE(a.record.pilot_number);
        // Whole files are compared with a freshly encoded record, so a robbery that disturbed
        // another field, or rewrote a spared account differently, fails here.
        PilotRecord expected = a.record;
        if (a.robbed) expected.bank = 0;
        unsigned char want[kPilotRecordSize];
        encode_pilot(expected, want);
        EXPECT_EQ(dir.read(account_name(a.record.pilot_number)),
                  std::string(reinterpret_cast<char*>(want), sizeof want));
    }
    // Passing over a pilot who is playing or locked is normal and must not be logged as an error.
    EXPECT_FALSE(dir.exists("SKYRAID.ERR"));
}

TEST_F(ClubFixture, SuccessWithEveryOtherBankEmptyTakesTheRobbersOwn) {
    write_account(dir, other(7, "Viper", "Viper User", 0));
    game.current_pilot.bank = 300;
    write_account(dir, game.current_pilot);
    script() = {16384};
    EXPECT_EQ(run(rob_hangar, {}), plain(robbed(300)));
    EXPECT_EQ(game.current_pilot.cash, 350u);
    EXPECT_EQ(game.current_pilot.bank, 0u);
}

// Cash stops at 4294967295; what does not fit stays in the banks.
TEST_F(ClubFixture, SuccessNeverCarriesCashPastItsLimit) {
    write_account(dir, other(7, "Viper", "Viper User", 1000));
    // Room is left for 100. The robber's own 30 goes in first, then 70 of Viper's 1000, which
    // leaves 930 in that bank.
    game.current_pilot.cash = 4294967295u - 100u;
    game.current_pilot.bank = 30;
    write_account(dir, game.current_pilot);
    script() = {16384};
    EXPECT_EQ(run(rob_hangar, {}), plain(robbed(100)));
    EXPECT_EQ(game.current_pilot.cash, 4294967295u);
    EXPECT_EQ(game.current_pilot.bank, 0u);
    EXPECT_EQ(read_account(dir, 7).bank, 930u);
}

// A short file is read over the account before it; it is left as it is.
TEST_F(ClubFixture, ShortAccountFileIsPassedOver) {
    write_account(dir, other(7, "Viper", "Viper User", 1000));
    write_account(dir, other(8, "Goose", "Goose User", 400));
    // Cut to 100 bytes, account 8 cannot fill a record, so Viper's data from account 7 would still
    // be in place. Counting it would take the 1000 twice or write a full record over the short
    // file.
    dir.write("USERS/00000008.ACC", dir.read("USERS/00000008.ACC").substr(0, 100));
    write_account(dir, game.current_pilot);
    script() = {16384};
    EXPECT_EQ(run(rob_hangar, {}), plain(robbed(1000)));
    EXPECT_EQ(dir.read("USERS/00000008.ACC").size(), 100u);
    EXPECT_EQ(read_account(dir, 7).bank, 0u);
}
}  // namespace
