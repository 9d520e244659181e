// ROB BANK, the hangar robbery: the odds, a failure, and a success that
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
std::string money(unsigned long long amount) {
    return std::to_string(amount);
}

// Tests put one generator value in script() and then call rob_hangar. The pilot's account is
// written first, because without any account file the robbery ends before the roll.
struct RobberyFixture : DoorFixture {
    void SetUp() override {
        DoorFixture::SetUp();
        game.current_pilot.migs_left = 0;  // robbery odds N = 2: a value of 16384 succeeds
    }
};

const char* const kCaught = "\r^3You was caught, Now here come them extra MIGs.^0";
// The total is what moved into the robber's cash, his own bank included.
std::string robbed(unsigned long total) {
    return "\r^3You was successfull, you robbed the hanger for ^5$" + money(total) +
           " ^3dollars.^0";
}

// One roll with a known N. The rows fit N = MIGs x 10 / jet strength, held between 2 and 32767: 10
// MIGs give 100 at strength 1 and 20 at strength 5, while 3 MIGs at strength 20 give 1, raised to
// 2.
struct OddsCase {
    const char* name;
    int16_t migs_left;
    int16_t jet;  // catalogue index: 0 strength 1, 4 strength 5, 14 strength 20
    int value;    // the generator value behind roll(N)
    bool success;
};

// Success is roll(N) == 1, that is 32767 <= r x N < 65534; values at both
// edges pin N exactly.
TEST_F(RobberyFixture, RobberyOdds) {
    // For N 100, 327 x 100 = 32700 falls short and 328 x 100 = 32800 succeeds; 655 x 100 = 65500
    // still does and 656 x 100 = 65600 is too high. The value 10923 would succeed with N 3 (32769)
    // but fails with N 2 (21846).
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
        // A fresh pilot for each row, so the MIGs added by a failed robbery do not carry over into
        // the next odds.
        game.current_pilot = make_pilot();
        game.current_pilot.migs_left = c.migs_left;
        game.current_pilot.jet = c.jet;
        write_account(dir, game.current_pilot);
        script() = {c.value};
        std::string shown = run(rob_hangar, {});
        // The one account on disk is the robber's own with an empty bank, so a success takes 0.
        EXPECT_EQ(shown, plain(c.success ? robbed(0) : kCaught));
        // A failure adds 5 MIGs at this pilot's airfield. In the last row 32767 + 5 does not fit
        // the 16-bit field, so the count stays at 32767.
        int migs_after = c.success ? c.migs_left : std::min(32767, c.migs_left + 5);
        EXPECT_EQ(game.current_pilot.migs_left, migs_after);
    }
}

TEST_F(RobberyFixture, FailedRobberyAddsAirfieldTimesFiveMigs) {
    game.current_pilot.airfield = 7;
    game.current_pilot.migs_left = 70;
    game.current_pilot.bank = 300;
    write_account(dir, game.current_pilot);
    // A value of 0 makes the roll 0 for every N, so the robbery fails whatever the odds.
    script() = {0};
    EXPECT_EQ(run(rob_hangar, {}), plain(kCaught));
    // Airfield 7 adds 35 MIGs to the 70; bank and cash are left alone.
    EXPECT_EQ(game.current_pilot.migs_left, 105);
    EXPECT_EQ(game.current_pilot.bank, 300u);
    EXPECT_EQ(game.current_pilot.cash, 50u);
}

TEST_F(RobberyFixture, NoAccountFilesMeansNoRollAndNoMigs) {
    script() = {16384};
    EXPECT_EQ(run(rob_hangar, {}), "");
    // The value is still waiting in the script, which shows that the generator was not asked.
    EXPECT_EQ(script().size(), 1u) << "rolled without accounts";
    EXPECT_EQ(game.current_pilot.migs_left, 0);
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n");
}

struct Account {
    PilotRecord record;
    bool robbed;  // its bank is taken
};

// An account with a host name of its own, by which a user on line is matched. Cash and airfield
// get values of their own so that the comparison of the saved bytes notices if a robbery touches
// them.
PilotRecord other(int16_t number, const char* call_sign, const char* host_name, uint32_t bank) {
    PilotRecord p = make_pilot(number, call_sign, call_sign);
    set_field(p.host_name, kHostNameWidth, host_name);
    p.bank = bank;
    p.cash = 20;
    p.airfield = 3;
    return p;
}

// An account is passed over while its user is in this game on another node or while its lock file
// exists. Being on line in another program does not protect it.
TEST_F(RobberyFixture, SuccessEmptiesTheBanksItMayTouch) {
    // Iceman plays on node 2 at this moment; Goose's user is on line on
    // node 3 but in another program; Jester is held in a duel.
    host->tables().set_user(2, "Ice User", "Iceman", "9", 'N');
    host->tables().set_user(3, "Goose User", "Goose", "10", 'N');
    // The counts 9 and 6 take in the closing zero of each name.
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
    // The lock file carries the account's number, 11, and keeps Jester's 700 out of the total.
    dir.write("USERS/00000011.lok", "1111111");
    game.current_pilot.bank = 300;
    write_account(dir, game.current_pilot);
    // The robber's own bank is taken from memory, where it is newer than his file: the total has
    // 450 and not the saved 300.
    game.current_pilot.bank = 450;  // 150 deposited since the last save
    script() = {16384};

    EXPECT_EQ(run(rob_hangar, {}), plain(robbed(450 + 1000 + 400)));
    EXPECT_EQ(game.current_pilot.cash, 50u + 450u + 1000u + 400u);
    EXPECT_EQ(game.current_pilot.bank, 0u);
    for (const Account& a : accounts) {
        SCOPED_TRACE(a.record.pilot_number);
        PilotRecord expected = a.record;
        // The one change allowed in a robbed account is the bank. The expected record is encoded
        // again and compared byte for byte with the file, so a change to any other field, or a
        // write to a passed-over account, would show.
        if (a.robbed) expected.bank = 0;
        unsigned char want[kPilotRecordSize];
        encode_pilot(expected, want);
        EXPECT_EQ(dir.read(account_name(a.record.pilot_number)),
                  std::string(reinterpret_cast<char*>(want), sizeof want));
    }
    // Passing over Iceman and Jester is not an error and must not be logged.
    EXPECT_FALSE(dir.exists("SKYRAID.ERR"));
}

TEST_F(RobberyFixture, SuccessWithEveryOtherBankEmptyTakesTheRobbersOwn) {
    write_account(dir, other(7, "Viper", "Viper User", 0));
    game.current_pilot.bank = 300;
    write_account(dir, game.current_pilot);
    script() = {16384};
    // The other account adds nothing, yet the robbery still succeeds with the robber's own 300,
    // which moves from bank to cash: 50 + 300 = 350.
    EXPECT_EQ(run(rob_hangar, {}), plain(robbed(300)));
    EXPECT_EQ(game.current_pilot.cash, 350u);
    EXPECT_EQ(game.current_pilot.bank, 0u);
}

// Cash stops at 4294967295; what does not fit stays in the banks.
TEST_F(RobberyFixture, SuccessNeverCarriesCashPastItsLimit) {
    write_account(dir, other(7, "Viper", "Viper User", 1000));
    // This leaves room for 100. The robber's own 30 goes in first, then 70 of Viper's 1000, so 930
    // stay in Viper's bank.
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
TEST_F(RobberyFixture, ShortAccountFileIsPassedOver) {
    write_account(dir, other(7, "Viper", "Viper User", 1000));
    write_account(dir, other(8, "Goose", "Goose User", 400));
    // The file is cut to its first 100 bytes, less than a whole record.
    dir.write("USERS/00000008.ACC", dir.read("USERS/00000008.ACC").substr(0, 100));
    write_account(dir, game.current_pilot);
    script() = {16384};
    // The total is Viper's 1000 alone: Goose's 400 is not added, and Viper's bank is not counted a
    // second time through the short read.
    EXPECT_EQ(run(rob_hangar, {}), plain(robbed(1000)));
    // The size shows that the short file was not written back as a full record.
    EXPECT_EQ(dir.read("USERS/00000008.ACC").size(), 100u);
    EXPECT_EQ(read_account(dir, 7).bank, 0u);
}
}  // namespace
