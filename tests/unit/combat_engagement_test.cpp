// The engagement loop: its command words, the way out by RUN, the mayday
// with its cap, the squadron summons, the refusals in a duel, and how the
// loop's result follows the two hit points.
#include <filesystem>

#include "combat/combat.h"
#include "tests/unit/combat_support.h"

using namespace combat_test;

namespace {

// run_engagement() is driven directly here, with the opponent's record filled in by hand and the
// commands typed ahead. Its result is 0 when the player gets away, 1 when the opponent is down and
// 2 when the player is. Most cases compare the complete screen text, so an extra or missing prompt
// fails them as well.
const char* const kAttacked = "\r^3You are attacked by %s.";
const char* const kPromptHits = "\r^3You have ^5%d^3 hit points left.\r";
const char* const kPrompt = "\r^3Fight, Run, Mayday, Summon \rCommand^4:^2 ";
const char* const kCutOff = "\r^3A MIG-25 cuts you off, you cannot get away...";
const char* const kDuelCutOff = "\r^3%s cuts you off, you cannot get away.";
const char* const kGoesDown = "\r^3You screem at your opponent as your plane goes down.\r\"%s\"";
const char* const kJammed = "\r^3Your call for help was detected and jambed.";
const char* const kHalted = "\r^3Simulation halted temporarily.";
const char* const kAllBack = "\r^3You recover all of your hit points back.";
const char* const kSomeBack = "\r^3You recover ^5%d^3 hit points back!";
const char* const kNoSquadron =
    "\r^3Your squadran doesnt respond, They're sick of bailing you out.";
const char* const kSquadron =
    "\r^3Your squadran distracts the MIG(s) long enough for you to sneek in a missle shot.";
const char* const kTheyTake = "\r^3They take %d damage to their plane.";
const char* const kNoMayday = "\r^3You cannot call mayday when doing user to user combat.";
const char* const kNoSummon = "\r^3You cannot summon any jets when doing user to user combat.";

// The loop shows this before each command it reads, with the hit points of that moment. The number
// of prompts in an expected text is thus the number of lines read.
std::string prompt(int hit_points) {
    return plain(fmt(kPromptHits, hit_points) + kPrompt);
}

// The opponent stands for three MIGs of 5 hit points each, pooled to 15. The player's 10 hit
// points are the number the prompts show unless a case sets its own.
struct EngagementFixture : CombatFixture {
    void SetUp() override {
        // The base set-up has to run first, so that the values below replace its own.
        CombatFixture::SetUp();
        set_field(opponent.call_sign, kCallSignWidth, "3 MIG 25s");
        opponent.hit_points = 15;
        game.current_pilot.hit_points = 10;
    }
    // Types the lines, plays the loop, returns the result.
    int engage(const std::vector<std::string>& lines, std::string& seen) {
        for (const std::string& line : lines)
            host->type(line);
        // -1 is none of the loop's results, so a call that never delivered one cannot pass for an
        // escape. The lambda carries the result out because play() itself returns the screen text.
        int result = -1;
        seen = play([&] { result = run_engagement(opponent); });
        return result;
    }
};

// A RUN that gets away, with the roll the game asks for.
Rolls away() {
    return Rolls().roll(50, 100);
}

}  // namespace

// A command counts only as the whole word, in upper or lower case. "R", "RUN " with its blank,
// "F", an empty line and "fight!" bring nothing but the next prompt, so six lines give six
// prompts. A failed RUN costs no hit points: the loop asks again.
TEST_F(EngagementFixture, CommandWordsAndRun) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Rolls rolls;
        std::string shown;  // after the announcement
    };
    const Case cases[] = {
        {"RUN", {"RUN"}, away(), prompt(10)},
        {"run", {"run"}, away(), prompt(10)},
        {"Run", {"Run"}, away(), prompt(10)},
        {"R, a trailing blank, F and an empty line are no commands",
         {"R", "RUN ", "F", "", "fight!", "RUN"},
         away(),
         prompt(10) + prompt(10) + prompt(10) + prompt(10) + prompt(10) + prompt(10)},
        {"cut off at 51, away at 50",
         {"RUN", "RUN"},
         Rolls().roll(51, 100).roll(50, 100),
         prompt(10) + plain(kCutOff) + prompt(10)},
        {"away at 0", {"RUN"}, Rolls().roll(0, 100), prompt(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rolls(c.rolls);
        std::string seen;
        EXPECT_EQ(engage(c.lines, seen), 0);
        EXPECT_EQ(seen, plain(fmt(kAttacked, "3 MIG 25s")) + c.shown);
        // No case changes either side's hit points, which is also why the loop over the cases
        // needs no reset.
        EXPECT_EQ(game.current_pilot.hit_points, 10);
        EXPECT_EQ(opponent.hit_points, 15);
    }
}

// The healing is the jet's strength times a factor, the roll out of 50 divided by 10 without the
// remainder. Jet index 3 has strength 4, and a roll of 40 gives 4 x 4 = 16. The cap is airfield x
// 10: 14 + 16 = 30 just fits at airfield 3 and is reported as a number, while 15 + 16 = 31 is over
// and becomes "all back" at 30.
TEST_F(EngagementFixture, Mayday) {
    struct Case {
        const char* name;
        int16_t airfield;
        // These may start above the cap. A mayday then lowers them to it: 50 at airfield 2 becomes
        // 20, even when the roll of 0 heals nothing.
        int16_t hit_points;
        int16_t jet;  // index; strength is index + 1 for 0..5
        int16_t calls;
        std::vector<std::string> lines;  // RUN ends each case
        // A refused mayday asks for no roll, so such a case scripts just the one for RUN.
        Rolls rolls;
        std::string shown;  // between the first prompt and the last
        int16_t hit_points_after;
        // A call is used up even if it heals 0, as with the roll of 9; a refusal at 0 leaves the
        // count at 0 and does not take it below.
        int16_t calls_after;
    };
    const Case cases[] = {
        {"to exactly airfield x 10: partial recovery",
         3,
         14,
         3,
         2,
         {"MayDay", "RUN"},
         Rolls().roll(40, 50).then(away()),
         plain(std::string(kHalted) + fmt(kSomeBack, 16)),
         30,
         1},
        {"one point over: all back, held at the cap",
         3,
         15,
         3,
         2,
         {"mayday", "RUN"},
         Rolls().roll(40, 50).then(away()),
         plain(std::string(kHalted) + kAllBack),
         30,
         1},
        {"factor 0 heals 0 and uses a call",
         3,
         14,
         3,
         1,
         {"MAYDAY", "RUN"},
         Rolls().roll(9, 50).then(away()),
         plain(std::string(kHalted) + fmt(kSomeBack, 0)),
         14,
         0},
        {"factor 5 only at the top of the roll",
         20,
         10,
         5,
         1,
         {"MayDay", "RUN"},
         Rolls().roll(50, 50).then(away()),
         plain(std::string(kHalted) + fmt(kSomeBack, 30)),
         40,
         0},
        {"the last call leaves 0, the next is refused",
         3,
         10,
         0,
         1,
         {"MayDay", "MayDay", "RUN"},
         Rolls().roll(20, 50).then(away()),
         plain(std::string(kHalted) + fmt(kSomeBack, 2)) + prompt(12) + plain(kJammed),
         12,
         0},
        {"refused at 0 without a roll",
         3,
         10,
         3,
         0,
         {"MayDay", "RUN"},
         away(),
         plain(kJammed),
         10,
         0},
        {"above the cap already: set to the cap",
         2,
         50,
         0,
         1,
         {"MayDay", "RUN"},
         Rolls().roll(10, 50).then(away()),
         plain(std::string(kHalted) + kAllBack),
         20,
         0},
        {"above the cap with a healing of 0: set to the cap",
         2,
         50,
         0,
         1,
         {"MayDay", "RUN"},
         Rolls().roll(0, 50).then(away()),
         plain(std::string(kHalted) + kAllBack),
         20,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game.current_pilot.airfield = c.airfield;
        game.current_pilot.hit_points = c.hit_points;
        game.current_pilot.jet = c.jet;
        game.current_pilot.mayday_calls = c.calls;
        // The summonses get a value of their own to show that a mayday draws on its own counter.
        game.current_pilot.help_calls = 3;
        rolls(c.rolls);
        std::string seen;
        EXPECT_EQ(engage(c.lines, seen), 0);
        // The last prompt repeats the new hit points, so the value on the screen is checked
        // together with the one in the record.
        EXPECT_EQ(seen, plain(fmt(kAttacked, "3 MIG 25s")) + prompt(c.hit_points) + c.shown +
                            prompt(c.hit_points_after));
        EXPECT_EQ(game.current_pilot.hit_points, c.hit_points_after);
        EXPECT_EQ(game.current_pilot.mayday_calls, c.calls_after);
        EXPECT_EQ(game.current_pilot.help_calls, 3);
    }
}

// The damage follows the mayday's pattern with the weapon in place of the jet: strength 7 and a
// roll of 30 give 7 x 3 = 21, and 39 gives the same, since the remainder is dropped. The
// opponent's 50 hit points fall to 29. At exactly 21 they reach 0, and the loop ends without
// another prompt.
TEST_F(EngagementFixture, Summon) {
    struct Case {
        const char* name;
        int16_t opponent_hit_points;
        int16_t calls;
        std::vector<std::string> lines;
        Rolls rolls;
        int result;
        std::string shown;  // after the first prompt
        int16_t opponent_after;
        int16_t calls_after;
    };
    // The successful cases share this text because their rolls, 30 and 39, both come to factor 3.
    const std::string hit21 = plain(kSquadron + fmt(kTheyTake, 21));
    const Case cases[] = {
        {"damage is weapon strength x factor",
         50,
         2,
         {"Summon", "RUN"},
         Rolls().roll(30, 50).then(away()),
         0,
         hit21 + prompt(10),
         29,
         1},
        {"a summons that brings the opponent to 0 wins without a shot",
         21,
         1,
         {"SUMMON"},
         Rolls().roll(39, 50),
         1,
         hit21,
         0,
         0},
        {"the last summons leaves 0, the next is refused",
         50,
         1,
         {"summon", "Summon", "RUN"},
         Rolls().roll(30, 50).then(away()),
         0,
         hit21 + prompt(10) + plain(kNoSquadron) + prompt(10),
         29,
         0},
        {"refused at 0 without a roll",
         50,
         0,
         {"Summon", "RUN"},
         away(),
         0,
         plain(kNoSquadron) + prompt(10),
         50,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game.current_pilot.weapon = 5;  // strength 7
        game.current_pilot.help_calls = c.calls;
        game.current_pilot.mayday_calls = 3;
        opponent.hit_points = c.opponent_hit_points;
        rolls(c.rolls);
        std::string seen;
        EXPECT_EQ(engage(c.lines, seen), c.result);
        EXPECT_EQ(seen, plain(fmt(kAttacked, "3 MIG 25s")) + prompt(10) + c.shown);
        EXPECT_EQ(opponent.hit_points, c.opponent_after);
        EXPECT_EQ(game.current_pilot.help_calls, c.calls_after);
        EXPECT_EQ(game.current_pilot.mayday_calls, 3);
        // The count of a shot is what goes out over the direct serial path, so an empty record
        // shows that a summons never enters the firing exchange.
        EXPECT_TRUE(serial_stretches().empty()) << "no shot is fired";
    }
}

// Fight plays one exchange; the loop ends as soon as a side is below 1 hit
// point, the player's tested first, with the player's last words in any fight.
TEST_F(EngagementFixture, ResultFollowsTheHitPoints) {
    struct Case {
        const char* name;
        int16_t hit_points;
        int16_t opponent_hit_points;
        std::vector<std::string> lines;
        // The keys are for the shot's count: number 2 at its first dot hits the target set by
        // setup(), number 4 misses it. A summons reads none.
        std::string keys;
        Rolls rolls;
        int result;
        std::string last;  // the end of what the caller saw
    };
    // The best shot does 3 less the gap of 1, so 2 damage, just enough for the opponent's 2 hit
    // points. In the second case equal gun rolls take the player's 3. Neither scripts a roll for
    // what would come after the kill.
    const Case cases[] = {
        {"the shot brings the opponent down",
         10,
         2,
         {"Fight"},
         space_at(kAsc, 2, 1),
         Rolls().setup(50, kAsc, 1),
         1,
         plain("\r\r^3You hit your opponent, it does ^52^3 damage.^0")},
        {"the guns bring the player down",
         3,
         15,
         {"fight"},
         space_at(kAsc, 4, 1),
         Rolls().setup(50, kAsc, 1).guns(3, 3),
         2,
         plain("\r\r^3You have been hit, it does ^53^3 damage.^0" + fmt(kGoesDown, "Tell mom..."))},
        {"both below 1: the player is tested first",
         0,
         7,
         {"Summon"},
         "",
         Rolls().roll(10, 50),
         2,
         plain(kSquadron + fmt(kTheyTake, 7) + fmt(kGoesDown, "Tell mom..."))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A player with 0 hit points still gets one command, because the test for a loser comes
        // after it. That lets the last case bring both sides to 0 at once with a summons of 7 x 1
        // and tell the order of the tests apart.
        game.current_pilot.hit_points = c.hit_points;
        game.current_pilot.weapon = 5;  // strength 7: a gap of 1 against a jet of 8
        opponent.jet = 6;
        opponent.hit_points = c.opponent_hit_points;
        host->key(c.keys);
        rolls(c.rolls);
        std::string seen;
        EXPECT_EQ(engage(c.lines, seen), c.result);
        EXPECT_TRUE(seen.ends_with(c.last)) << seen;
    }
}

TEST_F(EngagementFixture, DuelRefusesCallsAndReportsAFailedRun) {
    // The flag switches the same loop to a duel: both calls for help are refused, and a failed RUN
    // is reported to the opponent.
    game.duel_in_progress = 1;
    // The number picks the report file, 00000007.RPT, in which the notice is looked for.
    opponent.pilot_number = 7;
    set_field(opponent.call_sign, kCallSignWidth, "RedBaronOfTexas");  // fills the field
    set_field(opponent.host_name, kHostNameWidth, "Host Name");
    game.current_pilot.mayday_calls = 2;
    game.current_pilot.help_calls = 2;
    // Two rolls for four commands: both refusals come before any roll, so the first value asked
    // for belongs to the first RUN.
    rolls(Rolls().roll(51, 100).roll(50, 100));
    std::string seen;
    EXPECT_EQ(engage({"MayDay", "Summon", "RUN", "RUN"}, seen), 0);
    game.duel_in_progress = 0;
    EXPECT_EQ(seen, plain(fmt(kAttacked, "RedBaronOfTexas")) + prompt(10) + plain(kNoMayday) +
                        prompt(10) + plain(kNoSummon) + prompt(10) +
                        plain(fmt(kDuelCutOff, "RedBaronOfTexas")) + prompt(10));
    // A refusal in a duel costs nothing, although two of each call were left.
    EXPECT_EQ(game.current_pilot.mayday_calls, 2);
    EXPECT_EQ(game.current_pilot.help_calls, 2);
    // The file holds the one notice of the failed try; the RUN that gets away adds none.
    EXPECT_EQ(dir.read("USERS/00000007.RPT"), "\r^3Maverick tried to run but you cut him off.\n");
}
