// ATTACK at airfields 1 to 30, the MIG patrols: the empty airfield, the stray MIG, the question how
// many, the group's name and strength, the bounty, clearing an airfield, and a pilot shot down for
// good.
#include <cstdlib>
#include <filesystem>

#include "combat/combat.h"
#include "tests/unit/combat_support.h"

using namespace combat_test;

namespace {

// The expected screen is put together from these formats with fmt() and passed through plain()
// before it is compared with the text that play() or leave() returns. The error log keeps the ^
// codes, so the failed-save tests compare the unconverted text there. The odd spellings are part
// of what is compared; correcting one here alone makes its tests fail.
const char* const kThere = "\r^3There are ^5%d^3 MIGS in the area.";
const char* const kSunday = "\r^3Looks like another sunday cruise....";
const char* const kPermission = "\rIntentions are high, you have permision to fire at will.";
const char* const kStray = "\r\r\r^5***WARNING***\r^3You've been jumped by a stray mig!^0\r\r";
const char* const kHowMany = "\r^3Fight how many MIGS? ^2";
const char* const kAttacked = "\r^3You are attacked by %s.";
const char* const kEscaped = "\r^3You have escaped with your life...";
const char* const kCongratulations = "\r^3Congratulations %s, you have killed %d MIG%s.";
const char* const kWreckage = "\rAs you investigate the wreckage you find ^5$%lu ^3dollar%s.";
const char* const kAdvance =
    "\r^3All MIG-25's have been shot down, you will now advance air field %d";
const char* const kReturning = "\r^3Returning you to where you came from.....";
const char* const kFarewell = "\r^2Returning you to the bbs.^0\r";
const char* const kDeaths[5] = {
    "You've been shot down, listed as a KIA.",
    "Lookout over there! too late your dead....",
    "Your tail section has been blown off, you didnt survive.",
    "You go spinning out of control down into the ground.",
    "You've been killed in action, your body was not recovered.",
};

// The roll out of 10 is the first one an attack asks for once the airfield has MIGs left, so
// scripts for such an attack start with it. A 0 leads on to the question how many; the 4 used in
// HowManyMigs brings the stray MIG.
Rolls no_stray() {
    return Rolls().roll(0, 10);
}
// 50 out of 100 is the highest roll that still gets away; 51 is cut off, as the engagement tests
// show.
Rolls away() {
    return Rolls().roll(50, 100);
}

// A call sign of full width has no terminating zero, as with "5 and more word", so the length is
// bounded by the field and not left to the string constructor.
std::string group_name(const PilotRecord& group) {
    return std::string(group.call_sign, strnlen(group.call_sign, kCallSignWidth));
}

struct PatrolFixture : CombatFixture {
    // This tells only that an account file exists for pilot 42. It means "the attack saved" as
    // long as the test has not written that account itself.
    bool saved() const { return dir.exists("USERS/00000042.ACC"); }
    // The lines are typed ahead of the call, so the list must hold the answer to each question and
    // command the attack will ask for, in order.
    std::string attack(const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            host->type(line);
        return play(attack_migs);
    }
};

}  // namespace

TEST_F(PatrolFixture, EmptyAirfieldUsesNothing) {
    // A negative count is treated like 0 and is shown as it stands. No roll is scripted and no
    // line typed, because the attack ends before the stray check and the question.
    for (int16_t left : {0, -3}) {
        SCOPED_TRACE(left);
        game.current_pilot.migs_left = left;
        std::string seen = attack({});
        EXPECT_EQ(seen, plain(fmt(kThere, left) + kSunday));
        EXPECT_EQ(game.current_pilot.mig_fights_left, 10);
        EXPECT_FALSE(saved());
    }
}

// An answer is read by its leading number: "words" counts as 0 and backs out, and "5 and more
// words" counts as 5. With 10 MIGs left, "11" and "-3" each bring the question back, so the "2"
// after them is the answer to question 3.
TEST_F(PatrolFixture, HowManyMigs) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // a RUN ends each fight
        Rolls rolls;
        int questions;
        bool fought;
        // The name is the typed text followed by " MIG 25", with an "s" for more than one, cut to
        // the field. "5 and more words MIG 25s" therefore ends after 15 letters, and the blanks
        // typed before "  10" stay in.
        std::string name_shown;  // the group's call sign, as stored
    };
    const Case cases[] = {
        {"0 backs out", {"0"}, no_stray(), 1, false, ""},
        {"QUIT backs out", {"QUIT"}, no_stray(), 1, false, ""},
        {"quit backs out", {"quit"}, no_stray(), 1, false, ""},
        {"a word without digits backs out", {"words"}, no_stray(), 1, false, ""},
        {"more than are left and negative are asked again",
         {"11", "-3", "2", "RUN"},
         no_stray().then(away()),
         3,
         true,
         "2 MIG 25s"},
        {"5 and more words: five MIGs named after the whole line",
         {"5 and more words", "RUN"},
         no_stray().then(away()),
         1,
         true,
         "5 and more word"},
        {"one MIG has no plural", {"1", "RUN"}, no_stray().then(away()), 1, true, "1 MIG 25"},
        {"all that are left, with leading blanks",
         {"  10", "RUN"},
         no_stray().then(away()),
         1,
         true,
         "  10 MIG 25s"},
        {"the stray MIG: no question, 1 MIG 25",
         {"RUN"},
         Rolls().roll(4, 10).then(away()),
         0,
         true,
         "1 MIG 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count of fights is set back because an escape uses one up. migs_left needs no reset:
        // neither an escape nor a back-out changes it, which is checked below.
        game.current_pilot.mig_fights_left = 10;
        rolls(c.rolls);
        std::string seen = attack(c.lines);
        std::string expected = plain(fmt(kThere, 10) + kPermission);
        // The stray MIG's warning stands where the question would be, and the fight starts without
        // an answer.
        if (c.questions == 0) expected += plain(kStray);
        for (int i = 0; i < c.questions; i++)
            expected += plain(kHowMany);
        if (c.fought) expected += plain(fmt(kAttacked, c.name_shown.c_str()));
        // Only the beginning is compared, since the engagement adds its own prompts after the
        // announcement. Its end is checked separately for the cases that fight.
        EXPECT_TRUE(seen.starts_with(expected)) << seen;
        if (c.fought) {
            EXPECT_TRUE(seen.ends_with(plain(kEscaped))) << seen;
        }
        // The search starts behind the expected text, so a question too many fails here, while one
        // too few already fails the comparison above.
        EXPECT_EQ(seen.find("Fight how many", expected.size()), std::string::npos);
        // The fight is charged when the engagement takes place, even if the pilot runs; backing
        // out at the question costs nothing.
        EXPECT_EQ(game.current_pilot.mig_fights_left, c.fought ? 9 : 10);
        EXPECT_EQ(game.current_pilot.migs_left, 10);
        EXPECT_FALSE(saved()) << "an escape or a back-out saves nothing";
    }
}

// The group fought as one opponent: named after the answer as typed (cut
// to the call sign's 15 letters), its hit points pooled, held to the
// 16-bit range instead of wrapping.
TEST_F(PatrolFixture, GroupOfTheAnswer) {
    // mig_group() is called directly here, with the count and the typed text as separate
    // arguments, so sizes can be tried that the airfield's 10 MIGs would not allow.
    struct Case {
        int16_t size;
        const char* typed;
        int16_t per_mig;
        std::string name;
        int16_t hit_points;
    };
    // 200 x 200 is 40000, which would wrap to -25536 in 16 bits, and -40000 would wrap to 25536.
    // The expected values are the nearest ends of the range instead.
    const Case cases[] = {
        {2, "2", 5, "2 MIG 25s", 10},
        {5, "5 and more words", 5, "5 and more word", 25},
        {1, "1", 5, "1 MIG 25", 5},
        {10, "  10", 5, "  10 MIG 25s", 50},
        {200, "200", 200, "200 MIG 25s", 32767},
        {200, "200", -200, "200 MIG 25s", -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        game.config.mig_hit_points = c.per_mig;
        PilotRecord group = mig_group(c.size, c.typed);
        EXPECT_EQ(group_name(group), c.name);
        EXPECT_EQ(group.hit_points, c.hit_points);
        // The group borrows the pilot record to act as an opponent, but belongs to no account: its
        // number is 0 and it starts out alive.
        EXPECT_EQ(group.pilot_number, 0);
        EXPECT_EQ(group.dead, 0);
    }
}

// Jet and weapon share one catalogue index, the airfield less 1, held to 0..14. Airfield 7 gives
// 6, airfield 16 would give 15 and stays at 14, and airfield 0 would give -1 and stays at 0.
TEST_F(PatrolFixture, MigLevelFollowsTheAirfield) {
    struct Case {
        int16_t airfield;
        int16_t level;
    };
    const Case cases[] = {{1, 0}, {7, 6}, {15, 14}, {16, 14}, {30, 14}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.airfield);
        game.current_pilot.airfield = c.airfield;
        PilotRecord group = mig_group(1, "1");
        EXPECT_EQ(group.jet, c.level);
        EXPECT_EQ(group.weapon, c.level);
    }
}

// The bounty is the setting times the airfield times the MIGs killed: 60 x 30 x 20 = 36000. It is
// reckoned with the airfield fought at, so clearing airfield 5 pays 60 x 5 x 3 = 900 even though
// the pilot then stands at 6. The "s" of dollars appears only above 1, hence "0 dollar".
TEST_F(PatrolFixture, Victories) {
    struct Case {
        const char* name;
        int16_t airfield;
        int16_t migs_left;
        const char* count;
        int16_t bounty_per_mig;
        uint32_t cash;
        std::string line;  // Summon (20 x 5 = 100 damage) or Fight
        Rolls fight;
        std::string shown;  // from the congratulations on
        uint32_t cash_after;
        // Clearing an airfield sets both the MIGs and the hit points to ten times the new
        // airfield: 60 at airfield 6. The hit points are set, not raised, so the 300 a pilot
        // brings along drop to 60.
        int16_t airfield_after, migs_after, hit_points_after;
    };
    // A roll of 50 gives the summons its highest factor, 5, and with weapon strength 20 the 100
    // damage that is enough for these groups.
    const Rolls summon5 = Rolls().roll(50, 50);
    const Case cases[] = {
        {"20 MIGs at airfield 30 pay 36000", 30, 300, "20", 60, 50, "Summon", summon5,
         fmt(kCongratulations, "Maverick", 20, "S") + fmt(kWreckage, 36000ul, "s"), 36050, 30, 280,
         300},
        {"one MIG pays bounty x airfield", 4, 40, "1", 60, 0, "Summon", summon5,
         fmt(kCongratulations, "Maverick", 1, "") + fmt(kWreckage, 240ul, "s"), 240, 4, 39, 300},
        {"a bounty of 1 dollar", 1, 10, "1", 1, 0, "Summon", summon5,
         fmt(kCongratulations, "Maverick", 1, "") + fmt(kWreckage, 1ul, ""), 1, 1, 9, 300},
        {"a bounty of 0 dollar", 2, 10, "3", 0, 7, "Summon", summon5,
         fmt(kCongratulations, "Maverick", 3, "S") + fmt(kWreckage, 0ul, ""), 7, 2, 7, 300},
        {"cash held at 4294967295", 30, 300, "20", 60, 4294967000u, "Summon", summon5,
         fmt(kCongratulations, "Maverick", 20, "S") + fmt(kWreckage, 36000ul, "s"), 4294967295u, 30,
         280, 300},
        {"the last MIGs: next airfield, full hit points, one more call of each", 5, 3, "3", 60, 0,
         "Fight", Rolls().setup(50, kAsc, 1),
         fmt(kCongratulations, "Maverick", 3, "S") + fmt(kWreckage, 900ul, "s") + fmt(kAdvance, 6),
         900, 6, 60, 60},
        {"clearing airfield 30 leads to airfield 31", 30, 20, "20", 60, 0, "Summon", summon5,
         fmt(kCongratulations, "Maverick", 20, "S") + fmt(kWreckage, 36000ul, "s") +
             fmt(kAdvance, 31),
         36000, 31, 310, 310},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pilot per case keeps cash, airfield and calls of the case before from leaking
        // into the next.
        game.current_pilot = make_pilot();
        game.current_pilot.airfield = c.airfield;
        game.current_pilot.migs_left = c.migs_left;
        game.current_pilot.hit_points = 300;
        game.current_pilot.mayday_calls = 2;
        game.current_pilot.help_calls = 2;
        game.current_pilot.weapon = 14;  // strength 20
        game.current_pilot.cash = c.cash;
        game.config.mig_bounty = c.bounty_per_mig;
        rolls(no_stray().then(c.fight));
        // The Fight case alone reads the keyboard during a count. setup() makes 2 the target
        // number, and a space at its first dot is the best shot.
        if (c.line == "Fight") host->key(space_at(kAsc, 2, 1));
        std::string seen = attack({c.count, c.line});
        EXPECT_TRUE(seen.ends_with(plain(c.shown))) << seen;
        EXPECT_EQ(game.current_pilot.cash, c.cash_after);
        EXPECT_EQ(game.current_pilot.airfield, c.airfield_after);
        EXPECT_EQ(game.current_pilot.migs_left, c.migs_after);
        EXPECT_EQ(game.current_pilot.hit_points, c.hit_points_after);
        int used = c.line == "Summon" ? 1 : 0;
        // Advancing adds one mayday and one summons. A pilot who summoned to clear the airfield
        // thus ends with the 2 summonses he started with, while his mayday calls go to 3.
        int advanced = c.airfield_after > c.airfield ? 1 : 0;
        EXPECT_EQ(game.current_pilot.mayday_calls, 2 + advanced);
        EXPECT_EQ(game.current_pilot.help_calls, 2 - used + advanced);
        EXPECT_EQ(game.current_pilot.mig_fights_left, 9);
        // The account is read back from disk, because a victory must be saved with the bounty and
        // any advance already applied, not just changed in memory.
        PilotRecord on_disk = read_account(dir, 42);
        EXPECT_EQ(on_disk.cash, c.cash_after);
        EXPECT_EQ(on_disk.airfield, c.airfield_after);
        EXPECT_EQ(on_disk.migs_left, c.migs_after);
        EXPECT_EQ(on_disk.hit_points, c.hit_points_after);
        EXPECT_EQ(on_disk.mig_fights_left, 9);
    }
}

// Settings far from the defaults: the group's pooled hit points are held
// to the 16-bit range instead of wrapping (a wrapped strength would turn a
// huge group into an easy one, or the other way round), and the bounty to
// 0 .. 4294967295.
TEST_F(PatrolFixture, GroupStrengthAndBountyStayInRange) {
    struct Case {
        const char* name;
        int16_t hit_points_per_mig;
        int16_t bounty_per_mig;
        int16_t airfield;
        const char* count;
        bool won;                  // the summons of 100 brings the group below 1
        int16_t group_hit_points;  // before the summons
        uint32_t cash_after;
    };
    // The bounty past the range is 32767 x 31 x 5000 = 5078885000. The negative one, -36000, would
    // become 4294931296 if it were stored unsigned as it is. In the -32768 case the summons takes
    // another 100 off; wrapping there would give 32668 and the group would fight on.
    const Case cases[] = {
        {"200 x 200 hit points held at 32767", 200, 60, 30, "200", false, 32767, 0},
        {"-200 x 200 hit points held at -32768", -200, 60, 30, "200", true, -32768, 360000},
        {"a bounty past 32 bits is held at 4294967295", 0, 32767, 31, "5000", true, 0, 4294967295u},
        {"a negative bounty pays nothing", 0, -60, 30, "20", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game.current_pilot = make_pilot();
        game.current_pilot.airfield = c.airfield;
        // The stock must be at least as large as the biggest answer, 5000, or the question would
        // simply be asked again.
        game.current_pilot.migs_left = 10000;
        game.current_pilot.weapon = 14;  // strength 20: the summons does 100
        game.current_pilot.help_calls = 1;
        game.current_pilot.cash = 0;
        game.config.mig_hit_points = c.hit_points_per_mig;
        game.config.mig_bounty = c.bounty_per_mig;
        // A group held at 32767 survives the summons, so that case needs a RUN and its roll to end
        // the fight; the won cases must not ask for one.
        rolls(no_stray().roll(50, 50).then(c.won ? Rolls() : away()));
        host->type(c.count);
        host->type("Summon");
        if (!c.won) host->type("RUN");
        std::string seen = attack({});
        EXPECT_EQ(seen.ends_with(plain(kEscaped)), !c.won) << seen;
        // The fight does not expose the opponent's record, so the strength before the summons is
        // taken from a group built the same way.
        EXPECT_EQ(mig_group(static_cast<int16_t>(atoi(c.count)), c.count).hit_points,
                  c.group_hit_points);
        EXPECT_EQ(game.current_pilot.cash, c.cash_after);
    }
}

// A save that fails is logged, in SKYRAID.ERR and the host's log, and the
// caller is told.
TEST_F(PatrolFixture, FailedSaveAfterAVictoryIsLoggedAndShown) {
    // Without the USERS directory the account file cannot be written, which makes the save fail.
    std::filesystem::remove_all(dir.file("USERS"));
    game.current_pilot.weapon = 14;
    rolls(no_stray().roll(50, 50));
    std::string seen = attack({"1", "Summon"});
    const std::string failed = "\r^3Error on account update, " + dir.path() + "USERS/00000042.ACC.";
    EXPECT_TRUE(seen.ends_with(plain(fmt(kWreckage, 60ul, "s") + failed))) << seen;
    // The whole log can be compared because a summons fires no shot and so leaves no trace lines.
    // The host's log, checked next, shows the carriage return as the four characters \x0d.
    EXPECT_EQ(error_log(), failed + "\n");
    EXPECT_NE(
        host_log().find("\\x0d^3Error on account update, " + dir.path() + "USERS/00000042.ACC.\n"),
        std::string::npos)
        << host_log();
}

// Shot down by the MIGs: one of the five messages, the pilot saved dead, and
// the caller handed back to the host. The generator value picks the message.
TEST_F(PatrolFixture, ShotDownSavesDeadAndLeaves) {
    for (int pick = 0; pick < 5; pick++) {
        SCOPED_TRACE(pick);
        game.current_pilot = make_pilot();
        game.current_pilot.hit_points = 3;
        // A living pilot is written before each round, so the dead flag read back can only come
        // from this round's save.
        write_account(dir, make_pilot());
        // Equal gun rolls do 3 damage, exactly the pilot's 3 hit points, so no missile roll
        // follows and the next value asked for picks the message. Adding 5 x 1000 leaves the
        // remainder by 5 unchanged: 5003 must pick message 3.
        rolls(no_stray().setup(50, kAsc, 1).guns(3, 3).raw(pick + 5 * 1000));
        // The space falls on number 5 while the target is 2, so the shot misses and the MIG lives
        // to fire back.
        host->key(space_at(kAsc, 5, 1));
        host->type("1");
        host->type("Fight");
        // A result of 0 sends the caller away; the text after it is printed only if the check
        // fails. The output is fetched through leave(), which takes in the farewell.
        EXPECT_EQ(attack_migs(), 0) << "the caller stays";
        std::string seen = leave();
        EXPECT_TRUE(seen.ends_with(plain(fmt("\r^5%s", kDeaths[pick]) + kReturning + kFarewell)))
            << seen;
        PilotRecord on_disk = read_account(dir, 42);
        EXPECT_EQ(on_disk.dead, 1);
        EXPECT_EQ(on_disk.hit_points, 0);
        EXPECT_EQ(on_disk.mig_fights_left, 9);
    }
    script().clear();
}

TEST_F(PatrolFixture, FailedSaveOfTheDeadIsLoggedAndTheCallerStillLeaves) {
    std::filesystem::remove_all(dir.file("USERS"));
    game.current_pilot.hit_points = 3;
    rolls(no_stray().setup(50, kAsc, 1).guns(3, 3).raw(0));
    host->key(space_at(kAsc, 5, 1));
    host->type("1");
    host->type("Fight");
    EXPECT_EQ(attack_migs(), 0) << "the caller stays";
    EXPECT_TRUE(leave().ends_with(plain(kFarewell)));
    // The shots of this fight have written trace lines to the log first, so the comparison starts
    // at the error message.
    EXPECT_EQ(error_log().substr(error_log().find("\r^3Error")),
              "\r^3Error on account delete, " + dir.path() + "USERS/00000042.ACC.\n");
    script().clear();
}
