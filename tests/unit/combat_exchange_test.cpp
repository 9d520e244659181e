// The firing exchange: the shot-quality table in both count orders, the
// held fire, the trace lines, bullet and missile damage, the return fire,
// and the comments and notices that only a duel shows.
#include <filesystem>

#include "combat/combat.h"
#include "tests/unit/combat_support.h"

using namespace combat_test;

namespace {

// firing_exchange() plays one round: the player's shot, then the opponent's guns and perhaps a
// missile. The texts come in that order, so a test fixes the parts it is not about, by equal
// strengths or by rolls that miss, and compares the rest. Dents and misses have texts of their
// own, although both do 0 damage.
const char* const kNoFire = "\r\r^3You have to fire to hit your opponent.\r^0";
const char* const kShotsMiss = "\r\r^3Your shots miss your opponent.\r^0";
const char* const kDent = "\r\r^3Your bullets just dent your opponents plane.\r^0";
const char* const kHit = "\r\r^3You hit your opponent, it does ^5%d^3 damage.^0";
const char* const kTheyMiss = "\r\r^3Their shots miss your plane.\r^0";
const char* const kTheyDent = "\r\r^3Their bullets just dent your plane.\r^0";
const char* const kTheyHit = "\r\r^3You have been hit, it does ^5%d^3 damage.^0";
const char* const kRadar = "\r^3Radar detects missle launch...";
const char* const kMissileHit = "\r\r^3Their missle hits you, it does ^5%d^3 damage to your jet.";
const char* const kMissileMiss = "\r^3Their missle missed your plane...";
const char* const kRadio = "\r^3A voice comes accros the radio.\r\"%s\"";
const char* const kVanish = "\r^3A voice comes accros the radio as their plane vanishes.\r\"%s\"";
const char* const kScream = "\r^3You screem at your opponent.\r\"%s\"";

// Quality -1 is held fire, -2 a miss and 1 to 3 a hit. Printing the quality as the damage is right
// only at a gap of 0, where nothing is added or taken off; the fixture's strengths provide that.
std::string shot_text(int quality) {
    if (quality == -1) return kNoFire;
    if (quality == -2) return kShotsMiss;
    return fmt(kHit, quality);
}

// Catalogue indices by strength: jets 0..4 are 1..5, weapon 5 is 7.
constexpr int kJet1 = 0, kJet2 = 1, kJet3 = 2, kJet4 = 3, kJet5 = 4, kJet20 = 14;
// Two weapons are enough: strength 1 against jets of 1 to 20 gives gaps of 0 and up, and strength
// 7 against a jet of 2 gives the gap of -5.
constexpr int kWeapon1 = 0, kWeapon7 = 5;

// Both sides start with strength 1 in jet and weapon, so damage equals quality until a case
// changes an index. The opponent's 100 hit points let him survive a shot and fire back.
struct ExchangeFixture : CombatFixture {
    void SetUp() override {
        CombatFixture::SetUp();
        game.current_pilot.jet = kJet1;
        game.current_pilot.weapon = kWeapon1;
        game.current_pilot.hit_points = 10;
        opponent.jet = kJet1;
        opponent.weapon = kWeapon1;
        opponent.hit_points = 100;
    }
    // The log grows with each exchange. Cases that check the trace lines remove it first, so that
    // they see their own lines and not those of an earlier case.
    void fresh_log() { std::filesystem::remove(dir.file("SKYRAID.ERR")); }
};

// Keys and rolls for a shot of a wanted quality: ascending to target 2.
std::string keys_for_quality(int quality) {
    if (quality == 3) return space_at(kAsc, 2, 1);
    if (quality == 2) return space_at(kAsc, 2, 2);
    if (quality == 1) return space_at(kAsc, 2, 4);
    // This key starts the count and no space follows it, so the count runs out and the shot counts
    // as held fire.
    if (quality == -1) return "k";
    return space_at(kAsc, 2, 3);  // -2
}

}  // namespace

// Every case types its fillers (letters, digits, CR, tab, ESC ...) before
// the space: each is swallowed at one dot and the count goes on, so the
// dots shown also prove the keyboard is read after every dot.
TEST_F(ExchangeFixture, ShotQualityTable) {
    struct Case {
        const char* name;
        Order order;
        int target_index;  // the target number is one more
        int number;        // number on the screen when the space is read
        int dot;           // 1..8; 0: no space at all
        int quality;
        // The counter is an index that has already moved on when it is logged. Ascending, number 4
        // is index 3 and the counter stands at 4, so target index 3 gives 1. Descending, it stands
        // at 2 and gives -1. With held fire it ends at 6 or at 0: 6 - 2 = 4 and 0 - 4 = -4.
        int trace_offset;  // WTHL: the counter after the count minus the target index
        // In the typed-ahead cases the first space serves as the continue key, and the second is
        // read at the first dot of the first number: 1 ascending, 7 descending.
        const char* keys;  // nullptr: the keys of space_at / held fire
    };
    const Case cases[] = {
        {"asc target 1st dot", kAsc, 3, 4, 1, 3, 1, nullptr},
        {"asc target 2nd dot", kAsc, 3, 4, 2, 2, 1, nullptr},
        {"asc target 3rd dot misses", kAsc, 3, 4, 3, -2, 1, nullptr},
        {"asc target 4th dot", kAsc, 3, 4, 4, 1, 1, nullptr},
        {"asc target 5th dot", kAsc, 3, 4, 5, -2, 1, nullptr},
        {"asc target 8th dot", kAsc, 3, 4, 8, -2, 1, nullptr},
        {"asc one less 1st dot", kAsc, 3, 3, 1, 3, 0, nullptr},
        {"asc one less 2nd dot", kAsc, 3, 3, 2, -2, 0, nullptr},
        {"asc one more 1st dot", kAsc, 3, 5, 1, -2, 2, nullptr},
        {"asc first number 1st dot", kAsc, 3, 1, 1, -2, -2, nullptr},
        {"asc target 2: number 1 1st dot", kAsc, 1, 1, 1, 3, 0, nullptr},
        {"desc target 1st dot", kDesc, 3, 4, 1, 3, -1, nullptr},
        {"desc target 2nd dot", kDesc, 3, 4, 2, 2, -1, nullptr},
        {"desc target 3rd dot misses", kDesc, 3, 4, 3, -2, -1, nullptr},
        {"desc target 4th dot", kDesc, 3, 4, 4, 1, -1, nullptr},
        {"desc target 6th dot", kDesc, 3, 4, 6, -2, -1, nullptr},
        {"desc one less (after the target) 1st dot", kDesc, 3, 3, 1, 3, -2, nullptr},
        {"desc one less 8th dot", kDesc, 3, 3, 8, -2, -2, nullptr},
        {"desc one more 1st dot", kDesc, 3, 5, 1, -2, 0, nullptr},
        {"desc target 6: number 7", kDesc, 5, 7, 1, -2, 0, nullptr},
        {"desc target 6 1st dot", kDesc, 5, 6, 1, 3, -1, nullptr},
        {"desc target 6: number 5 1st dot", kDesc, 5, 5, 1, 3, -2, nullptr},
        {"desc target 2 4th dot", kDesc, 1, 2, 4, 1, -1, nullptr},
        {"held fire asc", kAsc, 2, 0, 0, -1, 4, "k"},
        {"held fire desc", kDesc, 4, 0, 0, -1, -4, "k"},
        {"the continue key is a space: typed-ahead space at the 1st dot", kAsc, 1, 1, 1, 3, 0,
         "  "},
        {"typed-ahead space, descending", kDesc, 5, 7, 1, -2, 0, "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_log();
        opponent.hit_points = 100;
        // The reply is the same for all cases: gun rolls 0 and 6 are too far apart to hit, and a
        // roll out of 20 cannot equal the missile number 50. What differs on the screen is
        // therefore due to the shot.
        rolls(Rolls().setup(50, c.order, c.target_index).guns(0, 6).roll(0, 20));
        host->key(c.keys != nullptr ? std::string(c.keys) : space_at(c.order, c.number, c.dot));
        std::string seen = play([this] { (void)firing_exchange(opponent); });

        // The count stops where the space was read. For held fire, number and dot are 0 and the
        // count is expected in full.
        std::string count = count_shown(c.order, c.number, c.dot);
        EXPECT_EQ(seen, shot_prompt(c.order, c.target_index) + count + plain(shot_text(c.quality)) +
                            plain(kTheyMiss));
        std::vector<std::string> serial = serial_stretches();
        // This has to stop the test on failure, because the next line reads element 0.
        ASSERT_EQ(serial.size(), 1u);
        // Prompt and count go out in one direct serial stretch; the result of the shot is no
        // longer part of it.
        EXPECT_EQ(serial[0], shot_prompt(c.order, c.target_index) + count);
        // The two trace lines go to the log, never to the screen.
        EXPECT_EQ(error_log(), fmt("\r\rWTHL: %d DTE: %d\n", c.trace_offset, c.quality) +
                                   "\r^2WTH: 0 L1: 6 WTH-1: 6\n");
        // The two negative qualities must not be subtracted, or a miss would add hit points.
        EXPECT_EQ(opponent.hit_points, 100 - (c.quality > 0 ? c.quality : 0));
        // The direct path must be closed again after the count, even when it ran out without a
        // space.
        EXPECT_EQ(door_link.direct_serial, 0);
    }
}

// The gap is the jet's strength less the weapon's. From 4 up the bullets only dent. Below that the
// damage is quality less gap, but at least 1: gap 3 with quality 3 would give 0 and does 1, and
// gap -5 with quality 3 gives 3 + 5 = 8.
TEST_F(ExchangeFixture, BulletDamage) {
    struct Case {
        const char* name;
        int weapon;
        int opponent_jet;
        int quality;
        std::string shown;
        int damage;
    };
    const Case cases[] = {
        {"gap 19 dents", kWeapon1, kJet20, 3, kDent, 0},
        {"gap 4 dents", kWeapon1, kJet5, 3, kDent, 0},
        {"gap 3 quality 3 does the least", kWeapon1, kJet4, 3, fmt(kHit, 1), 1},
        {"gap 3 quality 2", kWeapon1, kJet4, 2, fmt(kHit, 1), 1},
        {"gap 3 quality 1", kWeapon1, kJet4, 1, fmt(kHit, 1), 1},
        {"gap 0 quality 2", kWeapon1, kJet1, 2, fmt(kHit, 2), 2},
        {"gap -5 quality 3", kWeapon7, kJet2, 3, fmt(kHit, 8), 8},
        {"gap -5 quality 1", kWeapon7, kJet2, 1, fmt(kHit, 6), 6},
        // A damaged record: an index past the catalogue is its last entry.
        {"weapon index 99 counts as strength 20", 99, kJet20, 3, fmt(kHit, 3), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game.current_pilot.weapon = static_cast<int16_t>(c.weapon);
        opponent.jet = static_cast<int16_t>(c.opponent_jet);
        opponent.hit_points = 100;
        rolls(Rolls().setup(50, kAsc, 1).guns(0, 6).roll(0, 20));
        host->key(keys_for_quality(c.quality));
        std::string seen = play([this] { (void)firing_exchange(opponent); });
        // The damage text and the missed reply are searched for as one piece, which shows that
        // nothing comes between them outside a duel.
        EXPECT_NE(seen.find(plain(c.shown) + plain(kTheyMiss)), std::string::npos) << seen;
        EXPECT_EQ(opponent.hit_points, 100 - c.damage);
    }
}

// The guns' quality comes from how far apart the two rolls are, in either direction: 0 gives 3, 1
// gives 2, 2 gives 1, and more misses. Dents and damage follow the rule of the player's bullets
// with the sides exchanged, so the gap is the player's jet less the opponent's weapon: jet 4
// against weapon 1 is gap 3.
TEST_F(ExchangeFixture, ReturnFire) {
    struct Case {
        const char* name;
        int jet;
        int opponent_weapon;
        int a, b;
        std::string shown;
        int damage;
    };
    const Case cases[] = {
        {"same roll: quality 3", kJet1, kWeapon1, 3, 3, fmt(kTheyHit, 3), 3},
        {"one up: quality 2", kJet1, kWeapon1, 2, 3, fmt(kTheyHit, 2), 2},
        {"one down: quality 2", kJet1, kWeapon1, 4, 3, fmt(kTheyHit, 2), 2},
        {"two up: quality 1", kJet1, kWeapon1, 1, 3, fmt(kTheyHit, 1), 1},
        {"two down: quality 1", kJet1, kWeapon1, 5, 3, fmt(kTheyHit, 1), 1},
        {"three up misses", kJet1, kWeapon1, 0, 3, kTheyMiss, 0},
        {"three down misses", kJet1, kWeapon1, 6, 3, kTheyMiss, 0},
        {"six apart misses", kJet1, kWeapon1, 0, 6, kTheyMiss, 0},
        {"gap 4 dents", kJet5, kWeapon1, 3, 3, kTheyDent, 0},
        {"gap 19 dents", kJet20, kWeapon1, 3, 3, kTheyDent, 0},
        {"gap 3 quality 3 does the least", kJet4, kWeapon1, 3, 3, fmt(kTheyHit, 1), 1},
        {"gap 3 quality 1", kJet4, kWeapon1, 5, 3, fmt(kTheyHit, 1), 1},
        {"gap -5 quality 3", kJet2, kWeapon7, 3, 3, fmt(kTheyHit, 8), 8},
        // A damaged record: an index below 0 is the nearest entry, the first.
        {"jet index -3 counts as strength 1", -3, kWeapon1, 3, 3, fmt(kTheyHit, 3), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_log();
        game.current_pilot.jet = static_cast<int16_t>(c.jet);
        game.current_pilot.hit_points = 10;
        opponent.weapon = static_cast<int16_t>(c.opponent_weapon);
        // Outside a duel a missile roll follows even a hit or a dent, so the roll out of 20 is
        // scripted for every case; with missile number 50 it launches nothing.
        rolls(Rolls().setup(50, kAsc, 1).guns(c.a, c.b).roll(0, 20));
        // The player's own shot misses on purpose, which leaves the return fire as the end of the
        // text.
        host->key(keys_for_quality(-2));
        std::string seen = play([this] { (void)firing_exchange(opponent); });
        EXPECT_TRUE(seen.ends_with(plain(kShotsMiss) + plain(c.shown))) << seen;
        EXPECT_EQ(game.current_pilot.hit_points, 10 - c.damage);
        // The last trace value is the second roll less the first, so it is negative when the first
        // is higher: rolls 5 and 3 log -2.
        EXPECT_NE(error_log().find(fmt("\r^2WTH: %d L1: %d WTH-1: %d\n", c.a, c.b, c.b - c.a)),
                  std::string::npos);
    }
}

// A missile is launched when the roll out of 20 equals the number drawn at the start, and it
// strikes here on a 2 out of 4 but not on 1 or 4. Its damage is the gap held to 1..4, so 19 does 4
// and -5 does 1. Unlike bullets, it hurts more the stronger the player's jet is compared with the
// weapon.
TEST_F(ExchangeFixture, Missile) {
    struct Case {
        const char* name;
        int jet;
        int opponent_weapon;
        int a, b;            // the guns before it
        // It is drawn along with the order and target of the count, before the shot. 21 is out of
        // reach of a roll that ends at 20, so nothing is launched.
        int missile_number;  // rolled first
        int launch;          // roll(20)
        int strike;          // roll(4), -1 when not rolled
        std::string shown;   // after the guns' text
        int damage;          // guns and missile together
    };
    const Case cases[] = {
        {"roll(20) not the missile number", kJet1, kWeapon1, 0, 6, 7, 6, -1, "", 0},
        {"missile number above 20", kJet1, kWeapon1, 0, 6, 21, 20, -1, "", 0},
        {"missile number 0 launches, misses", kJet1, kWeapon1, 0, 6, 0, 0, 1,
         std::string(kRadar) + kMissileMiss, 0},
        {"roll(4) of 4 misses", kJet1, kWeapon1, 0, 6, 7, 7, 4, std::string(kRadar) + kMissileMiss,
         0},
        {"gap 19 does 4", kJet20, kWeapon1, 0, 6, 7, 7, 2, kRadar + fmt(kMissileHit, 4), 4},
        {"gap 4 does 4", kJet5, kWeapon1, 0, 6, 7, 7, 2, kRadar + fmt(kMissileHit, 4), 4},
        {"gap 3 does 3", kJet4, kWeapon1, 0, 6, 7, 7, 2, kRadar + fmt(kMissileHit, 3), 3},
        {"gap 2 does 2", kJet3, kWeapon1, 0, 6, 7, 7, 2, kRadar + fmt(kMissileHit, 2), 2},
        {"gap 1 does 1", kJet2, kWeapon1, 0, 6, 7, 7, 2, kRadar + fmt(kMissileHit, 1), 1},
        {"gap 0 does 1", kJet1, kWeapon1, 0, 6, 20, 20, 2, kRadar + fmt(kMissileHit, 1), 1},
        {"gap -5 does 1", kJet2, kWeapon7, 0, 6, 7, 7, 2, kRadar + fmt(kMissileHit, 1), 1},
        {"after a hit of the guns", kJet1, kWeapon1, 3, 3, 7, 7, 2,
         fmt(kTheyHit, 3) + kRadar + fmt(kMissileHit, 1), 4},
        {"after a dent of the guns", kJet20, kWeapon1, 3, 3, 7, 7, 2,
         kTheyDent + std::string(kRadar) + fmt(kMissileHit, 4), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game.current_pilot.jet = static_cast<int16_t>(c.jet);
        game.current_pilot.hit_points = 10;
        opponent.weapon = static_cast<int16_t>(c.opponent_weapon);
        Rolls r = Rolls().setup(c.missile_number, kAsc, 1).guns(c.a, c.b).roll(c.launch, 20);
        // The strike is rolled only after a launch; scripting it for the other cases would leave a
        // value over.
        if (c.strike >= 0) r.roll(c.strike, 4);
        rolls(r);
        host->key(keys_for_quality(-2));
        std::string seen = play([this] { (void)firing_exchange(opponent); });
        // Rolls six apart are the missed guns shared by most cases. The two cases whose guns hit
        // or dent carry that text in shown instead.
        std::string guns = c.b - c.a == 6 ? std::string(kTheyMiss) : "";
        EXPECT_TRUE(seen.ends_with(plain(kShotsMiss) + plain(guns + c.shown))) << seen;
        // Guns and missile both come off the same hit points: 3 from the guns and 1 from the
        // missile leave 6 of 10.
        EXPECT_EQ(game.current_pilot.hit_points, 10 - c.damage);
    }
}

// Nothing comes back from an opponent below 1 hit point, and no missile
// follows guns that brought the player below 1: the script holds exactly
// the rolls that may be asked for.
TEST_F(ExchangeFixture, NothingFiresAfterAKill) {
    struct Case {
        const char* name;
        int opponent_hit_points;
        int player_hit_points;
        Rolls rolls;
        std::string after_shot;
    };
    // The shot does 3 damage at gap 0. An opponent with 3 hit points falls and rolls nothing more;
    // one with 4 keeps 1 and gets his full reply. In the last case the guns take the player's 3,
    // and the roll that could match missile number 7 is never asked for.
    const Case cases[] = {
        {"opponent brought to 0", 3, 10, Rolls().setup(7, kAsc, 1), ""},
        {"opponent left with 1 fires back", 4, 10,
         Rolls().setup(50, kAsc, 1).guns(0, 6).roll(0, 20), kTheyMiss},
        {"player brought to 0: no missile roll", 100, 3, Rolls().setup(7, kAsc, 1).guns(3, 3),
         fmt(kTheyHit, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opponent.hit_points = static_cast<int16_t>(c.opponent_hit_points);
        game.current_pilot.hit_points = static_cast<int16_t>(c.player_hit_points);
        rolls(c.rolls);
        host->key(keys_for_quality(3));
        std::string seen = play([this] { (void)firing_exchange(opponent); });
        EXPECT_TRUE(seen.ends_with(plain(fmt(kHit, 3) + c.after_shot))) << seen;
    }
}

// The same exchanges with and without duel_in_progress: only the duel shows
// the comments and writes the notices to the opponent's report file, and
// in a duel a hit or dent of the opponent's guns is never followed by a
// missile.
TEST_F(ExchangeFixture, DuelCommentsAndNotices) {
    // A name of full width has no terminator in its field, so a notice that read past the field
    // would show up in the comparison.
    set_field(game.current_pilot.call_sign, kCallSignWidth, "MaverickTopGunX");  // fills the field
    set_field(game.current_pilot.quip_hit, kQuipWidth, "Me hit");
    set_field(game.current_pilot.quip_miss, kQuipWidth, "Me miss");
    set_field(game.current_pilot.quip_killed, kQuipWidth, "Me killed");
    opponent.pilot_number = 7;
    std::string me = "MaverickTopGunX";
    struct Case {
        const char* name;
        int opponent_jet;
        int jet;
        int opponent_hit_points;
        int quality;
        // A missile roll appears here only where the guns missed; in a duel a hit or dent ends the
        // exchange.
        Rolls rolls;         // in the duel
        // Outside a duel the same guns are followed by a roll out of 20, appended here. The 0 does
        // not match missile number 50, so no text is added.
        Rolls more_outside;  // asked for outside a duel only
        std::string duel_shown;
        std::string plain_shown;
        // The notices address the opponent as "you", for the shots of both sides. A player's shot
        // that misses or is held back leaves none, so the third and fifth cases begin with the
        // opponent's own fire.
        std::vector<std::string> notices;
    };
    // A dent counts as a miss for the comments: the side that was shot at speaks its miss line. A
    // kill brings the hit line first and then the killed line. Guns and missile are commented on
    // separately, so a missed burst before a missile that strikes gives the miss line and then the
    // hit line.
    const Case cases[] = {
        {"dent, guns miss, missile misses",
         kJet20,
         kJet1,
         100,
         3,
         Rolls().setup(7, kAsc, 1).guns(0, 6).roll(7, 20).roll(1, 4),
         Rolls(),
         kDent + fmt(kRadio, "Opp miss") + kTheyMiss + fmt(kScream, "Me miss") + kRadar +
             kMissileMiss + fmt(kScream, "Me miss"),
         std::string(kDent) + kTheyMiss + kRadar + kMissileMiss,
         {"^3" + me + " hits you, they just dent your plane!",
          "^3You fire at " + me + ", and MISS!",
          "^3You launch one of your missles and miss " + me + "."}},
        {"hit, guns hit",
         kJet1,
         kJet1,
         100,
         3,
         Rolls().setup(50, kAsc, 1).guns(3, 3),
         Rolls().roll(0, 20),
         fmt(kHit, 3) + fmt(kRadio, "Opp hit") + fmt(kTheyHit, 3) + fmt(kScream, "Me hit"),
         fmt(kHit, 3) + fmt(kTheyHit, 3),
         {"^3" + me + " hits you, they do ^53^3 damage!",
          "^3You fire at " + me + ", and do ^53^3 damage!."}},
        {"miss, guns dent",
         kJet1,
         kJet20,
         100,
         -2,
         Rolls().setup(50, kAsc, 1).guns(3, 3),
         Rolls().roll(0, 20),
         kShotsMiss + std::string(kTheyDent) + fmt(kScream, "Me miss"),
         std::string(kShotsMiss) + kTheyDent,
         {"^3You fire at " + me + ", and dent his plane!"}},
        {"the opponent goes down",
         kJet1,
         kJet1,
         3,
         3,
         Rolls().setup(50, kAsc, 1),
         Rolls(),
         fmt(kHit, 3) + fmt(kRadio, "Opp hit") + fmt(kVanish, "Opp killed"),
         fmt(kHit, 3),
         {"^3" + me + " hits you, they do ^53^3 damage!"}},
        {"held fire, guns miss, missile hits",
         kJet1,
         kJet1,
         100,
         -1,
         Rolls().setup(7, kAsc, 1).guns(0, 6).roll(7, 20).roll(2, 4),
         Rolls(),
         kNoFire + std::string(kTheyMiss) + fmt(kScream, "Me miss") + kRadar + fmt(kMissileHit, 1) +
             fmt(kScream, "Me hit"),
         std::string(kNoFire) + kTheyMiss + kRadar + fmt(kMissileHit, 1),
         {"^3You fire at " + me + ", and MISS!",
          "^3You launch one of your missles and did ^51^3 damage to " + me + "'s plane."}},
    };
    // Each case is played with the same strengths, keys and first rolls in both modes, so the
    // differences come from the flag alone.
    for (int duel = 1; duel >= 0; duel--) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (duel ? " (duel)" : " (MIGs)"));
            // Notices are appended to the report, so it is removed to keep those of the case
            // before out of the comparison.
            std::filesystem::remove(dir.file("USERS/00000007.RPT"));
            game.duel_in_progress = duel;
            set_field(opponent.quip_hit, kQuipWidth, "Opp hit");
            set_field(opponent.quip_miss, kQuipWidth, "Opp miss");
            set_field(opponent.quip_killed, kQuipWidth, "Opp killed");
            opponent.jet = static_cast<int16_t>(c.opponent_jet);
            opponent.hit_points = static_cast<int16_t>(c.opponent_hit_points);
            game.current_pilot.jet = static_cast<int16_t>(c.jet);
            game.current_pilot.hit_points = 10;
            // The script is copied because the table is constant and the extra roll belongs to
            // only one of the two modes.
            Rolls r = c.rolls;
            if (!duel) r.then(c.more_outside);
            rolls(r);
            host->key(keys_for_quality(c.quality));
            std::string seen = play([this] { (void)firing_exchange(opponent); });
            EXPECT_TRUE(seen.ends_with(plain(duel ? c.duel_shown : c.plain_shown))) << seen;
            std::string report;
            for (const std::string& n : c.notices)
                report += "\r" + n + "\n";
            // Outside a duel the report must stay empty, even though the opponent's record still
            // carries number 7.
            EXPECT_EQ(dir.read("USERS/00000007.RPT"), duel ? report : "");
        }
    }
    game.duel_in_progress = 0;
}
