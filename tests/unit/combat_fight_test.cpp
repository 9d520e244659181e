// FIGHT: choosing the opponent and the refusals, the busy lock, and the
// three outcomes with their money, airfield, jet and weapon rules and the
// notices written to the opponent's report file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "combat/combat.h"
#include "data/busy_lock.h"
#include "data/catalog.h"
#include "data/game_config.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"
#include "session/session.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
// Indexed with the case's generator value modulo 5, so the order matters: value 0 expects the
// first line, and 6 expects the second because 6 % 5 is 1. The spellings are compared character by
// character with what the caller sees.
const char* const kVictory[] = {
    "Your oppenent goes down in flames!",
    "The enemy plane bursts into a massive ball of flames.",
    "Victory, You've splashed the enemy!",
    "Another victory, You've downed the enemy!",
    "A glorious victory, You've downed the enemy!",
};
// Same indexing as kVictory. Value 7 in LostFights gives 7 % 5 = 2, the tail section line.
const char* const kDeath[] = {
    "You've been shot down, listed as a KIA.",
    "Lookout over there! too late your dead....",
    "Your tail section has been blown off, you didnt survive.",
    "You go spinning out of control down into the ground.",
    "You've been killed in action, your body was not recovered.",
};

// One notice as the report file holds it.
std::string notice(const std::string& text) {
    // The carriage return comes first and the line feed last, so several notices are expected as a
    // plain concatenation. Colour codes such as ^3 stay as typed here, unlike text shown to the
    // caller, which the tests pass through plain() before comparing.
    return "\r" + text + "\n";
}

// Puts two accounts on disk: the player in game.current_pilot, number 42, and Viper, number 7.
// Whole fights go through fight(); tests that call an outcome function directly use
// load_opponent() to reach the state it expects.
struct DuelFixture : DoorFixture {
    // The test's own copy of account 7. A change to it reaches the duel only after write_account,
    // and it doubles as the expected content when the file should be unchanged.
    PilotRecord viper;
    PilotRecord opponent;  // the duel's record of its opponent

    // The base set-up has to run first, since dir and game are used right after it. The host name
    // is set because the duel finds out whether a pilot is on line by the user name in the node
    // table. The 100 in cash is the starting point for the sum in ShotDownPlayerLeavesTheGame.
    void SetUp() override {
        DoorFixture::SetUp();
        write_account(dir, game.current_pilot);
        viper = make_pilot(7, "Viper", "Viper");
        set_field(viper.host_name, kHostNameWidth, "Viper User");
        viper.cash = 100;
        write_account(dir, viper);
    }
    // FIGHT on the scripted lines; returns what the caller saw. A guard line
    // follows them: a fight that should not run, or runs on, escapes on it
    // (the unscripted roll is 0) and fails the test instead of waiting.
    std::string fight(const std::vector<std::string>& lines) {
        // All input is queued before the duel starts, so the lines must be in the order the
        // prompts read them: first the opponent's name, then the combat commands.
        for (const std::string& line : lines)
            host->type(line);
        host->type("RUN");
        EXPECT_EQ(pilot_duel(), 1) << "the caller left";
        // Exactly one line, the guard, must be left. Zero means the fight read further than the
        // test expected. The guard is then consumed, so it cannot leak into the next case of a
        // loop.
        EXPECT_EQ(host_message_waiting(kTestDoorChannel), 1) << "the lines were not all read";
        if (host_message_waiting(kTestDoorChannel) > 0) {
            EXPECT_EQ(door_input(), 1);
        }
        EXPECT_EQ(unscripted_draws(), 0) << "more random values drawn than scripted";
        EXPECT_EQ(game.duel_in_progress, 0);
        return host->drain(0);
    }
    // Raw contents of the account, for byte comparisons; path() gives the name of the same file.
    // report() and lock() use the same account number with another extension.
    std::string file(int number) const { return dir.read(account_name(number)); }
    std::string report(int number) const { return dir.read(account_name(number, "RPT")); }
    std::string lock(int number) const { return dir.file(account_name(number, "lok")); }
    std::string path(int number) const { return dir.file(account_name(number)); }
    // The opponent as the duel holds it, read by the scan, its busy lock
    // held by this door.
    void load_opponent() {
        // Reads the file, not viper, so the account must be written before this is called. The
        // lock and the flag stand in for what pilot_duel would have done before an outcome
        // function runs; the outcome is expected to clear both.
        opponent = read_account(dir, 7);
        ASSERT_EQ(lock_pilot(7), 1);
        game.duel_in_progress = 1;
    }
};

// The record exactly as it is stored. Comparing images covers every encoded field at once, and the
// string is built with an explicit length so that zero bytes inside the record are kept.
std::string image(const PilotRecord& p) {
    unsigned char bytes[kPilotRecordSize];
    encode_pilot(p, bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// ---- choosing the opponent ----

struct RefusalCase {
    // Printed through SCOPED_TRACE, which is how a failure inside the loop is tied to its case.
    const char* name;
    // Runs after fresh() and may be null when the plain two-account set-up is enough; the loop
    // tests it before calling.
    std::function<void(DuelFixture&)> prepare;
    const char* typed;
    std::string refusal;  // the last text shown
};

// The three obstacles are checked in a fixed order: dead, then in the game, then held by another
// duel. The combined cases set up several at once to pin that order. Names match whole and without
// regard to case, so "viper" is found but "Vip" and "Viper " with a trailing blank are not.
TEST_F(DuelFixture, RefusalsUseNothingUp) {
    // Puts Viper's user on node 2 running the given program. The user name is in capitals and one
    // case passes "sky-raid" in small letters, so both comparisons must ignore case.
    auto on_line = [](DuelFixture& f, const char* program) {
        f.host->tables().set_user(2, "VIPER USER", "Viper", "7", 'N');
        // The field is cleared first because the copy brings no terminator; without this, the end
        // of a longer earlier name would remain behind the new one.
        memset(f.host->tables().node_entry(2) + kProgramNameOffset, 0, kProgramNameSize);
        memcpy(f.host->tables().node_entry(2) + kProgramNameOffset, program, strlen(program));
    };
    auto write_viper = [](DuelFixture& f) { write_account(f.dir, f.viper); };
    const RefusalCase cases[] = {
        {"own call sign in another case", nullptr, "mAVERICK", "\r^3You cannot fight yourself..."},
        {"dead",
         [&](DuelFixture& f) {
             f.viper.dead = 1;
             write_viper(f);
         },
         "viper", "\r^3That player is already dead!"},
        {"in the game on another node", [&](DuelFixture& f) { on_line(f, "sky-raid"); }, "Viper",
         "\r^3That player is in the game, try again later..."},
        {"held by another duel",
         [](DuelFixture& f) { f.dir.write(account_name(7, "lok"), "1111111"); }, "Viper",
         "\r^3That user is already in combat!"},
        {"dead comes before in the game and held",
         [&](DuelFixture& f) {
             f.viper.dead = 1;
             write_viper(f);
             on_line(f, "Sky-Raid");
             f.dir.write(account_name(7, "lok"), "1111111");
         },
         "Viper", "\r^3That player is already dead!"},
        {"in the game comes before held",
         [&](DuelFixture& f) {
             on_line(f, "Sky-Raid");
             f.dir.write(account_name(7, "lok"), "1111111");
         },
         "Viper", "\r^3That player is in the game, try again later..."},
        {"no such pilot", nullptr, "Nobody", "\r^3Unable to fight Nobody."},
        {"a prefix does not match", nullptr, "Vip", "\r^3Unable to fight Vip."},
        {"a trailing blank does not match", nullptr, "Viper ", "\r^3Unable to fight Viper ."},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One case marks viper dead and others leave a lock or a node entry behind. Without a
        // reset, the next case would meet the wrong refusal.
        fresh();
        if (c.prepare) c.prepare(*this);
        // Remembered, not assumed false: in the held cases the lock belongs to another duel, and a
        // refusal must leave it in place.
        bool locked_before = std::filesystem::exists(lock(7));
        std::string viper_before = file(7);
        std::string shown = fight({c.typed});
        std::string ending = plain(c.refusal);
        ASSERT_GE(shown.size(), ending.size());
        // Only the end is compared, because the roster and the question come before it. This also
        // proves that nothing is shown after the refusal.
        EXPECT_EQ(shown.substr(shown.size() - ending.size()), ending) << shown;
        // A fight is used up only once it starts. The count must still be 10 in memory here and in
        // the player's file below.
        EXPECT_EQ(game.current_pilot.user_fights_left, 10);
        EXPECT_EQ(std::filesystem::exists(lock(7)), locked_before);
        EXPECT_EQ(file(7), viper_before);
        EXPECT_EQ(read_account(dir, 42).user_fights_left, 10) << "the player was saved";
        EXPECT_EQ(report(7), "");
    }
}

TEST_F(DuelFixture, DeadPilotsAreLeftOutOfTheRoster) {
    PilotRecord ghost = make_pilot(8, "Ghost", "Ghost");
    ghost.dead = 1;
    write_account(dir, ghost);
    std::string shown = fight({"Ghost"});
    // Cut at the question, since the typed name may appear after it. The dead pilot is hidden from
    // the list but can still be named, and then gets the refusal for the dead.
    std::string roster = shown.substr(0, shown.find("Fight which pilot?"));
    EXPECT_NE(roster.find("Viper"), std::string::npos) << roster;
    EXPECT_EQ(roster.find("Ghost"), std::string::npos) << roster;
    EXPECT_NE(shown.find("That player is already dead!"), std::string::npos);
}

// Both accounts go, the player's own included, so the scan finds no file at all. Nothing is shown
// to the caller, the guard line stays unread, and the error goes to the log alone.
TEST_F(DuelFixture, NoAccountFilesEndsBeforeTheQuestion) {
    std::filesystem::remove(path(42));
    std::filesystem::remove(path(7));
    EXPECT_EQ(fight({}), "");
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n");
}

TEST_F(DuelFixture, ShortAccountFileIsNotFought) {
    // A cut-off record of 100 bytes. The name is accepted at the question but the account cannot
    // be read, so the caller sees nothing more, the log gets one line, and the file must be
    // neither completed nor rewritten.
    dir.write(account_name(7), file(7).substr(0, 100));
    std::string shown = fight({"Viper"});
    std::string ending = plain("\r\r^3Fight which pilot? ^2");
    EXPECT_EQ(shown.substr(shown.size() - ending.size()), ending) << "something was said";
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "\r^3Unable to read Viper's account.\n");
    EXPECT_EQ(file(7).size(), 100u);
    EXPECT_FALSE(std::filesystem::exists(lock(7)));
}

// ---- outcome 0 ----

// A pilot whose user is on line in another program may be fought. The
// busy lock is there while the fight runs and gone after it.
TEST_F(DuelFixture, EscapeWritesBothRecordsBackAndReleasesTheLock) {
    host->tables().set_user(2, "Viper User", "Viper", "7", 'N');
    // Ten bytes are the nine characters and the terminator. A program other than the game must not
    // block the fight.
    memcpy(host->tables().node_entry(2) + kProgramNameOffset, "Other BBS", 10);
    script() = {32767, 0};  // roll(100): 100, the escape fails; then 0
    int lock_seen = -1;     // whether the lock existed at the last draw
    // Looks at the disk during the fight, at each random draw. The starting value of -1 would show
    // that no draw took place.
    on_draw() = [&] { lock_seen = std::filesystem::exists(lock(7)); };
    std::string shown = fight({"Viper", "RUN", "run"});
    EXPECT_EQ(lock_seen, 1) << "the fight ran without the busy lock";
    EXPECT_FALSE(std::filesystem::exists(lock(7)));
    EXPECT_NE(shown.find(plain("\r^3Viper cuts you off, you cannot get away.")), std::string::npos);
    std::string ending = plain("\r^3You've escaped with your life...");
    EXPECT_EQ(shown.substr(shown.size() - ending.size()), ending);
    EXPECT_EQ(report(7), notice("^3Maverick tried to run but you cut him off.") +
                             notice("^3You let Maverick get away with his life."));
    // An escape changes nothing in the opponent's record, so the file must equal the original byte
    // for byte. The player's record differs by the fight used, 10 down to 9, and must agree on
    // disk and in memory.
    EXPECT_EQ(file(7), image(viper));
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.user_fights_left, 9);
    EXPECT_EQ(game.current_pilot.user_fights_left, 9);
    EXPECT_EQ(image(saved), image(game.current_pilot));
    EXPECT_FALSE(dir.exists("SKYRAID.ERR"));
}

// ---- outcome 1 ----

struct Side {
    int16_t airfield;
    int16_t migs_left;
    int16_t jet;
    int16_t weapon;
    // Unsigned 32 bits, so the limit the cases test is 4294967295.
    uint32_t cash;
    int16_t mayday_calls = 1;
    int16_t help_calls = 1;
};

void put_side(PilotRecord& p, const Side& s) {
    p.airfield = s.airfield;
    p.migs_left = s.migs_left;
    p.jet = s.jet;
    p.weapon = s.weapon;
    p.cash = s.cash;
    p.mayday_calls = s.mayday_calls;
    p.help_calls = s.help_calls;
}

void expect_side(const PilotRecord& p, const Side& s) {
    EXPECT_EQ(p.airfield, s.airfield);
    EXPECT_EQ(p.migs_left, s.migs_left);
    EXPECT_EQ(p.jet, s.jet);
    EXPECT_EQ(p.weapon, s.weapon);
    EXPECT_EQ(p.cash, s.cash);
    EXPECT_EQ(p.mayday_calls, s.mayday_calls);
    EXPECT_EQ(p.help_calls, s.help_calls);
}

struct OutcomeCase {
    const char* name;
    int message;  // generator value choosing the victory or death message
    // The player is always the caller: the winner in WonFights, the loser in LostFights.
    Side player, opponent;
    Side player_after, opponent_after;
    std::string shown;    // after the victory or death message
    std::string notices;  // the opponent's report file
};

const char* const kBugOutAll =
    "\r\r^3After seeing your combat skills, ALL remaining MIGS have bugged out of this level..\r";

// Takings are half the loser's cash, rounded down: 101 gives 50 and leaves 51, while 2 or less
// gives nothing. The winner's MIGs drop by three per airfield, 9 at airfield 3, and stop at 0.
// Moving to a higher airfield instead sets ten MIGs per airfield, so airfield 8 starts with 80. At
// the cash limit only the room left is taken: 4294967285 has room for 10, so 90 of 100 stays.
TEST_F(DuelFixture, WonFights) {
    const OutcomeCase cases[] = {
        {"an opponent with 3 loses 1 and keeps 2",
         0,
         {1, 10, 0, 0, 50},
         {1, 10, 0, 0, 3},
         {1, 7, 0, 0, 51},
         {1, 10, 0, 0, 2},
         "\r^2You take 50% of Viper's money.\r"
         "\r\r^3After seeing your combat skills, 3 MIG 25's have bugged out of this level..",
         ""},
        {"an opponent with 2 has no money to steal",
         6,
         {1, 10, 0, 0, 50},
         {1, 10, 0, 0, 2},
         {1, 7, 0, 0, 50},
         {1, 10, 0, 0, 2},
         "\r^2Viper has no money to steal."
         "\r\r^3After seeing your combat skills, 3 MIG 25's have bugged out of this level..",
         ""},
        {"the winner moves up to the loser's airfield",
         2,
         {5, 7, 0, 0, 50},
         {8, 30, 0, 0, 101},
         {8, 80, 0, 0, 100, 2, 2},
         {5, 30, 0, 0, 51},
         "\r^2You take 50% of Viper's money.\r"
         "\r^3You go on to airfield 8, and he goes down to airfield 5.",
         ""},
        {"the MIGs bug out down to none",
         3,
         {8, 10, 0, 0, 50},
         {5, 50, 0, 0, 0},
         {8, 0, 0, 0, 50},
         {5, 50, 0, 0, 0},
         std::string("\r^2Viper has no money to steal.") + kBugOutAll,
         ""},
        {"better jet and weapons are taken",
         4,
         {3, 30, 2, 3, 50},
         {3, 30, 5, 4, 0},
         {3, 21, 5, 4, 50},
         {3, 30, 2, 3, 0},
         "\r^2Viper has no money to steal."
         "\r\r^3After seeing your combat skills, 9 MIG 25's have bugged out of this level.."
         "\r^3You take his jet.\r^3You take his weapons systems...",
         notice("^3\rMaverick takes your plane.") +
             notice("^3\rMaverick takes your weapons system.")},
        {"equal or worse equipment stays",
         1,
         {3, 30, 5, 5, 50},
         {3, 30, 5, 2, 0},
         {3, 21, 5, 5, 50},
         {3, 30, 5, 2, 0},
         "\r^2Viper has no money to steal."
         "\r\r^3After seeing your combat skills, 9 MIG 25's have bugged out of this level..",
         ""},
        {"takings stop cash at its limit and the rest stays",
         0,
         {1, 3, 0, 0, 4294967285u},
         {1, 10, 0, 0, 100},
         {1, 0, 0, 0, 4294967295u},
         {1, 10, 0, 0, 90},
         std::string("\r^2You take 50% of Viper's money.\r") + kBugOutAll,
         ""},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_side(game.current_pilot, c.player);
        // Saved before the fight so that file and memory start out equal; the later image
        // comparison then shows that the changes were written.
        write_account(dir, game.current_pilot);
        put_side(viper, c.opponent);
        viper.hit_points = 0;  // any line at the combat prompt shoots it down
        write_account(dir, viper);
        // One value is enough, as only the choice of message draws. fight() fails the test on any
        // further draw.
        script() = {c.message};
        std::string shown = fight({"Viper", "no command"});
        std::string ending = plain(std::string("\r^5") + kVictory[c.message % 5] + c.shown);
        ASSERT_GE(shown.size(), ending.size());
        EXPECT_EQ(shown.substr(shown.size() - ending.size()), ending) << shown;
        expect_side(game.current_pilot, c.player_after);
        PilotRecord loser = read_account(dir, 7);
        expect_side(loser, c.opponent_after);
        EXPECT_EQ(loser.dead, 1);
        // One byte more than the stored field, which leaves room for the terminator.
        char downed_by[kDownedByWidth + 1];
        field_text(loser.last_downed_by, kDownedByWidth, downed_by);
        EXPECT_STREQ(downed_by, "Maverick");
        EXPECT_EQ(image(read_account(dir, 42)), image(game.current_pilot))
            << "the winner was not saved";
        EXPECT_EQ(game.current_pilot.user_fights_left, 9);
        EXPECT_EQ(game.current_pilot.dead, 0);
        // In a won fight only a taken jet or weapons system is reported to the opponent. Lost
        // money and a lower airfield leave no notice, so most cases expect an empty report.
        EXPECT_EQ(report(7), c.notices);
        EXPECT_FALSE(std::filesystem::exists(lock(7)));
        EXPECT_FALSE(dir.exists("SKYRAID.ERR"));
    }
}

// ---- outcome 2 ----

TEST_F(DuelFixture, LostFights) {
    // The winner gains the loser's full cash, but the loser's own record keeps it: 40 and 100
    // become 40 and 140. MIGs drop twice by three per airfield of the loser, so a loser at
    // airfield 3 takes 50 to 41 to 32 while the notice names 9. If the first drop already reaches
    // 0, as with 4 MIGs against 18, the opponent advances from 3 to 4, then swaps with the
    // player's 6 and starts there with 60.
    const OutcomeCase cases[] = {
        {"the MIGs drop twice and stop at 0",
         0,
         {5, 50, 0, 0, 40},
         {7, 20, 0, 0, 100},
         {5, 50, 0, 0, 40},
         {7, 0, 0, 0, 140},
         "",
         notice("^3After seeing your combat skills, ALL remaining MIGS have bugged out of this "
                "level.")},
        {"the opponent advances, then swaps airfields",
         1,
         {6, 60, 0, 0, 40},
         {3, 4, 0, 0, 100},
         {4, 60, 0, 0, 40},
         {6, 60, 0, 0, 140, 2, 2},
         "\r^3Viper advances to airfield 6, and you go back to 4.",
         notice("^3You go on to airfield 6, and he goes down to airfield 4.")},
        {"some MIGs bug out",
         7,
         {3, 30, 0, 0, 500},
         {5, 50, 0, 0, 100},
         {3, 30, 0, 0, 500},
         {5, 32, 0, 0, 600},
         "",
         notice("^3After seeing your combat skills, 9 MIG 25's have bugged out of this level.")},
        {"the opponent takes the better jet and weapons",
         3,
         {5, 50, 4, 6, 0},
         {5, 50, 1, 2, 100},
         {5, 50, 1, 2, 0},
         {5, 20, 4, 6, 100},
         "\r^3Viper takes your plane, and gives you his.\r^3Viper takes your weapons system.",
         notice("^3\rYou took Maverick's plane.") +
             notice("^3\rYou took Maverick's weapons system.") +
             notice("^3After seeing your combat skills, 15 MIG 25's have bugged out of this "
                    "level.")},
        {"equal or worse equipment stays",
         4,
         {5, 50, 4, 2, 0},
         {5, 50, 4, 6, 100},
         {5, 50, 4, 2, 0},
         {5, 20, 4, 6, 100},
         "",
         notice("^3After seeing your combat skills, 15 MIG 25's have bugged out of this level.")},
        {"the opponent's cash stops at its limit",
         2,
         {1, 10, 0, 0, 100},
         {1, 10, 0, 0, 4294967290u},
         {1, 10, 0, 0, 100},
         {1, 4, 0, 0, 4294967295u},
         "",
         notice("^3After seeing your combat skills, 3 MIG 25's have bugged out of this level.")},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_side(game.current_pilot, c.player);
        put_side(viper, c.opponent);
        write_account(dir, viper);
        // Must follow write_account, since it reads the opponent from the file. The outcome is
        // called directly here, so no prompt or combat round takes part and the drained text is
        // the outcome's text alone.
        load_opponent();
        script() = {c.message};
        duel_lost(path(7).c_str(), opponent);
        EXPECT_EQ(game.duel_in_progress, 0);
        EXPECT_EQ(host->drain(0), plain(std::string("\r^5") + kDeath[c.message % 5] + c.shown));
        expect_side(game.current_pilot, c.player_after);
        // Read from disk, because the opponent's changes count only once they are written back
        // under the lock.
        expect_side(read_account(dir, 7), c.opponent_after);
        EXPECT_EQ(game.current_pilot.dead, 1);
        char downed_by[kDownedByWidth + 1];
        field_text(game.current_pilot.last_downed_by, kDownedByWidth, downed_by);
        EXPECT_STREQ(downed_by, "Viper");
        EXPECT_EQ(image(read_account(dir, 42)), image(game.current_pilot))
            << "the loser was not saved";
        EXPECT_EQ(read_account(dir, 7).dead, 0);
        EXPECT_EQ(report(7), c.notices);
        EXPECT_FALSE(std::filesystem::exists(lock(7)));
        EXPECT_FALSE(dir.exists("SKYRAID.ERR"));
    }
}

// The whole of a lost fight: the shot-down player leaves the game.
TEST_F(DuelFixture, ShotDownPlayerLeavesTheGame) {
    game.current_pilot.hit_points = 0;
    game.current_pilot.cash = 500;
    write_account(dir, game.current_pilot);
    host->type("Viper");
    host->type("Fight no more");
    script() = {0};
    EXPECT_EQ(pilot_duel(), 0) << "the caller stays";
    std::string shown = leave();
    // Searched for anywhere in the text, because the farewell to the caller follows the death
    // message.
    EXPECT_NE(shown.find(plain(std::string("\r^5") + kDeath[0])), std::string::npos) << shown;
    EXPECT_NE(shown.find("Returning you to the bbs."), std::string::npos) << shown;
    PilotRecord loser = read_account(dir, 42);
    EXPECT_EQ(loser.dead, 1);
    EXPECT_EQ(loser.cash, 500u);
    EXPECT_EQ(loser.user_fights_left, 9);
    PilotRecord winner = read_account(dir, 7);
    // Viper's 100 plus the player's 500, which the loser's record also still shows. The 4 MIGs
    // left match the LostFights case of 10 MIGs at airfield 1, dropped twice by 3.
    EXPECT_EQ(winner.cash, 600u);
    EXPECT_EQ(winner.migs_left, 4);
    EXPECT_EQ(winner.dead, 0);
    EXPECT_FALSE(std::filesystem::exists(lock(7)));
}

// ---- failures on the way out ----

struct FailureCase {
    const char* name;
    // The three outcomes share this signature, so one loop can drive them all.
    void (*outcome)(const char*, PilotRecord&);
    // Log lines are compared exactly, so the leading codes, the wording and the final period,
    // which differ between outcomes, are kept per case.
    const char* unlock_text;
    const char* period;
};

// The write-back and the unlock, each failing on its own: an account that
// cannot be replaced (its name is taken by a directory) is logged and the
// lock still goes; a lock that someone removed during the fight means the
// duel no longer holds the opponent, so nothing is written and both are
// logged. Every outcome goes on and saves the player.
TEST_F(DuelFixture, FailedUnlockAndWriteBackAreLogged) {
    const FailureCase cases[] = {
        {"escaped", duel_escaped, "^3Error unlocking user 7", ""},
        {"won", duel_won, "\r^3Error unlocking user 7", "."},
        {"lost", duel_lost, "\r^3Error inlocking user 7", "."},
    };
    for (const FailureCase& c : cases) {
        for (bool lock_removed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (lock_removed ? ", lock removed" : ", blocked"));
            fresh();
            // The entry inside makes the directory non-empty, so it can neither be replaced by a
            // file nor simply removed.
            std::filesystem::create_directories(dir.file("USERS/BLOCKED/x"));
            std::string target = lock_removed ? path(7) : dir.file("USERS/BLOCKED");
            load_opponent();
            // Only after load_opponent, which takes the lock: the door must believe it holds the
            // opponent while the lock file is gone.
            if (lock_removed) std::filesystem::remove(lock(7));
            // Set in memory only. The account on disk has another count, so finding 9 there later
            // proves that the player was saved despite the failure.
            game.current_pilot.user_fights_left = 9;
            script() = {0};
            c.outcome(target.c_str(), opponent);
            host->drain(0);
            std::string update = "\r^3Error updating Viper's account, " + target + c.period + "\n";
            // The write-back is tried before the unlock, so its line comes first. With the blocked
            // target the unlock succeeds and the update line stands alone.
            EXPECT_EQ(dir.read("SKYRAID.ERR"),
                      lock_removed ? update + c.unlock_text + "\n" : update);
            EXPECT_EQ(read_account(dir, 42).user_fights_left, 9) << "the player was not saved";
            EXPECT_EQ(file(7), image(viper));
            EXPECT_FALSE(std::filesystem::exists(lock(7)));
            // Besides the file, the door's own note of holding the lock must be cleared, even when
            // the unlock failed.
            EXPECT_FALSE(holds_lock(7));
        }
    }
}
}  // namespace
