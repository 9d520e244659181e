// The final duel against the MIG-29, its two outcomes, and the hall of
// fame: the entry bytes, the exclusive section around the append, and how
// the list is shown in chunks.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "combat/combat.h"
#include "tests/unit/combat_support.h"

using namespace combat_test;

namespace {

// Plays the last duel and the hall of fame through the fixture's door and checks both what the
// caller sees and what lands on disk. A test queues its generator values, typed lines and keys
// first, runs the function, then compares the text sent with the constants below and reads the
// account, HALLFAME.TXT and SKYRAID.ERR back. The duel works on game.current_pilot, so a test that
// loops over cases builds the pilot again for each one. A defeat sends the pilot back to airfield
// 30, while a victory adds an entry and deletes the account.
const std::string kBriefing = plain(
    std::string("\r\r") + "^3Congratulations Maverick!" +
    "\rYou have made it to air field 31, your jet is fully functionall." +
    "\rBut you still must dog fight the MIG-29 who has the equivalent of" +
    "\ryour jet but has 50 more hit points..." +
    "\rIf you lose or run away you will have to repeat air field 30." +
    "\rYou've also recieved 2 extra calls for help...\r\r^0" + "\r^3You are attacked by MIG-29.");
const char* const kPromptHits = "\r^3You have ^5%d^3 hit points left.\r";
const char* const kPrompt = "\r^3Fight, Run, Mayday, Summon \rCommand^4:^2 ";
const std::string kDisgrace = plain(
    "\r^3You're a discrace to the whole Sky-Raid club, go back and repeate air field"
    "\r30 you loser!^0");
const std::string kWinnersHeader =
    plain(std::string("\r\r") + "\r^3                                 Ace Of Ace's" +
          "\r                 Sky-Raid pilots that have destroyed the MIG 29!" +
          "\r^2                 ----------------------------------------------\r^0");
const std::string kNoWinners =
    plain("\r\r^3                     There are no Ace Of Ace's as of yet!");
// Goes before each chunk, not before each entry: entries end in a carriage return, which does not
// end a chunk, so several can follow one indent.
const std::string kIndent = "\r                 ";
// The date is fixed so that the lengths are too: ShowWinners adds these two up to reach the chunk
// limit exactly.
const std::string kAce = "^3Ace on 03/05/99^0\r";  // 20 bytes
const std::string kBo = "^3Bo on 03/05/99^0\r";    // 19 bytes

std::string prompt(int hit_points) {
    return plain(fmt(kPromptHits, hit_points) + kPrompt);
}

struct FinalDuelFixture : CombatFixture {
    void SetUp() override {
        CombatFixture::SetUp();
        game.current_pilot.airfield = 31;
        // Ten MIGs for each airfield: 31 x 10 here, and 30 x 10 = 300 after a defeat.
        game.current_pilot.migs_left = 310;
        game.current_pilot.mig_fights_left = 3;
    }
    // 1 when no node holds the host's exclusive section.
    int section_free() {
        // The file is opened anew because an flock belongs to the open file: a lock still held
        // through the host's own descriptor conflicts with this one even inside one process. If
        // the open fails, flock fails as well and the section counts as held.
        int fd = open(host->tables().path().c_str(), O_RDWR);
        // LOCK_NB makes a held section a result of 0 instead of a hang. A lock won here goes away
        // with the close.
        int free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }
};

}  // namespace

TEST_F(FinalDuelFixture, EveryStartIs310Against360AndRunningAwayIsADefeat) {
    struct Case {
        int16_t hit_points;
        int16_t jet, weapon;
    };
    // The hit points, whether low, high or negative, must not matter: the duel replaces them with
    // 310.
    const Case cases[] = {{1, 0, 0}, {25, 7, 3}, {500, 14, 14}, {-4, 2, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hit_points);
        game.current_pilot = make_pilot();
        game.current_pilot.airfield = 31;
        game.current_pilot.migs_left = 310;
        game.current_pilot.hit_points = c.hit_points;
        game.current_pilot.jet = c.jet;
        game.current_pilot.weapon = c.weapon;
        // Different counts going in show that the duel adds two to each instead of setting them: 1
        // becomes 3 and 0 becomes 2.
        game.current_pilot.mayday_calls = 1;
        game.current_pilot.help_calls = 0;
        game.current_pilot.mig_fights_left = 3;
        // Built before the duel, from a record that still has the case's odd hit points, so its
        // 360 cannot come from them.
        PilotRecord mig29 = mig29_against(game.current_pilot);
        rolls(Rolls().roll(50, 100));
        host->type("RUN");
        std::string seen = play(final_duel);
        EXPECT_EQ(seen, kBriefing + prompt(310) + kDisgrace);
        EXPECT_EQ(std::string(mig29.call_sign), "MIG-29");
        EXPECT_EQ(mig29.hit_points, 360);
        EXPECT_EQ(mig29.jet, c.jet);
        EXPECT_EQ(mig29.weapon, c.weapon);
        PilotRecord on_disk = read_account(dir, 42);
        EXPECT_EQ(on_disk.airfield, 30);
        EXPECT_EQ(on_disk.migs_left, 300);
        EXPECT_EQ(on_disk.hit_points, 310);
        EXPECT_EQ(on_disk.mayday_calls, 3);
        EXPECT_EQ(on_disk.help_calls, 2);
        EXPECT_EQ(on_disk.mig_fights_left, 3) << "the final duel uses no MIG fight";
        EXPECT_EQ(on_disk.dead, 0);
    }
}

// The MIG-29 flies the pilot's own jet (strength 1) and weapon (strength
// 20): each of its hits does 3 + 19 = 22, so the fifteenth brings 310 below
// 1. The pilot lives on at airfield 30 with the hit points the fight left.
TEST_F(FinalDuelFixture, ShotDownIsADefeatNotADeath) {
    game.current_pilot.jet = 0;
    game.current_pilot.weapon = 14;
    Rolls r;
    // Fourteen hits take 308 and leave 2, and the fifteenth ends the duel. No roll follows that
    // last one, and play() fails on a value left over, hence the test on i.
    for (int i = 0; i < 15; i++) {
        r.setup(50, kDesc, 5).guns(3, 3);
        if (i < 14) r.roll(0, 20);
        // The first space only ends the wait. The second lands on 7, the first number of a
        // descending count, while target index 5 asks for 6.
        host->key("  ");  // a miss at the first dot of 7
        host->type("Fight");
    }
    rolls(r);
    std::string seen = play(final_duel);
    // Each count takes the serial line once and gives it back, so fifteen shots make fifteen
    // stretches.
    EXPECT_EQ(serial_stretches().size(), 15u);
    EXPECT_TRUE(
        seen.ends_with(plain("\r\r^3You have been hit, it does ^522^3 damage.^0"
                             "\r^3You screem at your opponent as your plane goes down.\r\"Tell "
                             "mom...\"") +
                       kDisgrace))
        << seen;
    PilotRecord on_disk = read_account(dir, 42);
    // 310 - 330 = -20: the negative value is saved as it is, not raised to 0.
    EXPECT_EQ(on_disk.hit_points, 310 - 15 * 22);
    EXPECT_EQ(on_disk.airfield, 30);
    EXPECT_EQ(on_disk.migs_left, 300);
    EXPECT_EQ(on_disk.dead, 0);
}

TEST_F(FinalDuelFixture, FailedSaveAfterADefeatIsLoggedAndShown) {
    // Saving never creates USERS, so without the directory the write must fail. The pilot in
    // memory is sent back all the same.
    std::filesystem::remove_all(dir.file("USERS"));
    rolls(Rolls().roll(0, 100));
    host->type("RUN");
    EXPECT_TRUE(play(final_duel).ends_with(kDisgrace + plain("\r^3Error on account update...^0")));
    EXPECT_EQ(error_log(), "\r^3Error on account update...^0\n");
    EXPECT_EQ(game.current_pilot.airfield, 30);
}

// A victory: four summons of 20 x 5 bring the 360 down. The entry is
// appended, the list shown, only the account file deleted, and the caller
// leaves.
TEST_F(FinalDuelFixture, Victory) {
    struct Case {
        const char* name;
        bool account;       // the account file exists
        bool hall_blocked;  // HALLFAME.TXT cannot be opened for appending
        std::string log;
    };
    const Case cases[] = {
        {"the entry is added and the account deleted", true, false, ""},
        {"an account file that cannot be deleted is logged", false, false,
         "^3\rError on account delete.\n"},
        {"a hall of fame that cannot be written is logged", true, true,
         "\r^3Error updating winners list, please notify sysop.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("SKYRAID.ERR"));
        // remove_all, because a blocked case leaves a directory under this name.
        std::filesystem::remove_all(dir.file("HALLFAME.TXT"));
        // A directory of that name cannot be opened for appending, whatever rights the test runs
        // with.
        if (c.hall_blocked)
            std::filesystem::create_directory(dir.file("HALLFAME.TXT"));
        else
            dir.write("HALLFAME.TXT", kAce);
        game.current_pilot = make_pilot();
        game.current_pilot.airfield = 31;
        game.current_pilot.weapon = 14;
        // With the two extra calls of the duel this makes four, one for each summons. Three would
        // take only 300 of the 360.
        game.current_pilot.help_calls = 2;
        if (c.account) write_account(dir, game.current_pilot);
        // These two share the account's number, so a delete that took in more than the .ACC file
        // would show.
        dir.write("USERS/00000042.RPT", "\rnotice\n");
        dir.write("USERS/00000042.lok", "1111111");
        for (int i = 0; i < 4; i++)
            host->type("Summon");
        rolls(Rolls().roll(50, 50).roll(50, 50).roll(50, 50).roll(50, 50));
        EXPECT_EQ(final_duel(), 0) << "the caller stays";
        std::string seen = leave();
        std::string entry = std::string("^3Maverick on ") + date_stamp() + "^0\r";
        if (!c.hall_blocked) {
            EXPECT_EQ(dir.read("HALLFAME.TXT"), kAce + entry);
            EXPECT_TRUE(seen.ends_with(
                plain("\r^3You've won...\rYour name is being added into the Ace of Aces hall "
                      "of fame...") +
                kWinnersHeader + kIndent + plain(kAce + entry) + "\r" +
                plain("\rYou must start a new game now...\r^2Returning you to the bbs.^0\r")))
                << seen;
        }
        // The whole log is compared: in the blocked case it holds the winners error alone, so the
        // account was still deleted without an error.
        EXPECT_EQ(error_log(), c.log);
        EXPECT_FALSE(dir.exists("USERS/00000042.ACC"));
        EXPECT_EQ(dir.read("USERS/00000042.RPT"), "\rnotice\n");
        EXPECT_EQ(dir.read("USERS/00000042.lok"), "1111111");
        // Holds for the blocked case too: a failed append must still give the section back.
        EXPECT_TRUE(section_free());
    }
    // The last case leaves a directory here.
    std::filesystem::remove_all(dir.file("HALLFAME.TXT"));
    script().clear();
}

TEST_F(FinalDuelFixture, HallOfFameEntryBytes) {
    // A call sign that fills its field is followed in memory by host_name.
    set_field(game.current_pilot.call_sign, kCallSignWidth, "ABCDEFGHIJKLMNO");
    std::string entry = std::string("^3ABCDEFGHIJKLMNO on ") + date_stamp() + "^0\r";
    play(hall_of_fame_add);
    EXPECT_EQ(dir.read("HALLFAME.TXT"), entry) << "created by the first victory";
    play(hall_of_fame_add);
    EXPECT_EQ(dir.read("HALLFAME.TXT"), entry + entry) << "appended";
    EXPECT_TRUE(section_free());
    EXPECT_EQ(error_log(), "");
    // Every caller of WINNERS reads the entry: a call sign's control bytes
    // (a damaged account) stay out of it.
    set_field(game.current_pilot.call_sign, kCallSignWidth, "Ace\x1b[2J\rX\x7f");
    play(hall_of_fame_add);
    // Escape, carriage return and delete are dropped, but the printable [2J after the escape
    // stays.
    EXPECT_EQ(dir.read("HALLFAME.TXT"), entry + entry + "^3Ace[2JX on " + date_stamp() + "^0\r");
}

TEST_F(FinalDuelFixture, ShowWinners) {
    struct Case {
        const char* name;
        bool present;
        std::string content;
        std::string shown;  // after the header
    };
    // 3 x 20 + 19 = 79 bytes, the most one chunk holds. A full chunk, or one ended by a line feed,
    // is shown without an added carriage return; a shorter last one gets it.
    const std::string seventy_nine = kAce + kAce + kAce + kBo;
    const Case cases[] = {
        {"missing file", false, "", kNoWinners},
        {"empty file: the header only", true, "", ""},
        {"39 bytes: one chunk, the end form", true, kAce + kBo, kIndent + plain(kAce + kBo) + "\r"},
        {"79 bytes: one chunk, the first form, nothing after", true, seventy_nine,
         kIndent + plain(seventy_nine)},
        {"80 bytes: the 80th byte is a chunk of its own", true, seventy_nine + "X",
         kIndent + plain(seventy_nine) + kIndent + "X\r"},
        {"a line feed ends a chunk", true, "ab\ncd", kIndent + "ab\n" + kIndent + "cd\r"},
        {"a percent sign is shown as it is", true, "100%s\r", kIndent + "100%s\r\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("HALLFAME.TXT"));
        // A missing and an empty file both have empty content here, and only this flag tells them
        // apart: the first shows the no-winners line, the second nothing after the header.
        if (c.present) dir.write("HALLFAME.TXT", c.content);
        std::string seen = play(show_winners);
        EXPECT_EQ(seen, kWinnersHeader + c.shown);
    }
}
