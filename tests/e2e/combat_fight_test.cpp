// FIGHT through the real door: a won duel and what the loser reads at the
// next visit, an escape, a pilot playing on another node, and two doors on
// two nodes attacking the same pilot at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "tests/scripted_host.h"
#include "tests/visit.h"

namespace {
const char* kPrompt = kMainPrompt;
const char* kWhich = "\r\rFight which pilot? ";
const char* kCommand = "\rCommand: ";
const char* kBusy = "\rThat user is already in combat!";

// The order counts: the won duel picks its expected line by position, as the seed's first roll
// modulo 5, so moving or adding a line changes which text the test asks for.
const char* const kVictory[] = {
    "Your oppenent goes down in flames!",
    "The enemy plane bursts into a massive ball of flames.",
    "Victory, You've splashed the enemy!",
    "Another victory, You've downed the enemy!",
    "A glorious victory, You've downed the enemy!",
};

// Viper, away from the game: his user is on no node.
PilotRecord viper() {
    PilotRecord p = make_pilot(7, "Viper", "Viper");
    set_field(p.host_name, kHostNameWidth, "Viper User");
    // Half of 100 is the 50 that changes hands in a won duel; the cash checks below are built on
    // this figure.
    p.cash = 100;
    return p;
}

HostOptions maverick(const std::string& seed = "1") {
    return node(1, "Test User", "Tester", "42", seed);
}

}  // namespace

TEST(Duel, WonAndTheLoserReadsItAtTheNextVisit) {
    TempGameDir dir;
    PilotRecord opponent = viper();
    opponent.hit_points = 0;  // any line at the combat prompt shoots him down
    // A jet worth taking: the winner must end with jet 3, the loser with 0, and the report must
    // tell Viper of it.
    opponent.jet = 3;
    write_account(dir, opponent);
    {
        // This seed and the one given to the Generator below must stay equal. The enclosing block
        // ends Maverick's visit before Viper's begins.
        Visit v(dir, make_pilot(), maverick("31"));
        std::string roster = v.answer("FIGHT", kWhich);
        EXPECT_NE(roster.find("Viper"), std::string::npos) << roster;
        EXPECT_NE(v.answer("viper", kCommand).find("\rYou are attacked by Viper."),
                  std::string::npos);
        EXPECT_TRUE(dir.exists(account_name(7, "lok"))) << "the fight runs without the busy lock";
        // Replays the door's own random sequence from its start. The match holds only while the
        // victory line is the first number the door draws; a roll added earlier in the visit would
        // shift the expected text.
        Generator g{31};
        EXPECT_EQ(v.answer("no command"),
                  std::string("\r") + kVictory[g.next() % 5] +
                      "\rYou take 50% of Viper's money.\r"
                      "\r\rAfter seeing your combat skills, 3 MIG 25's have bugged out of this "
                      "level..\rYou take his jet." +
                      kPrompt);
        EXPECT_FALSE(dir.exists(account_name(7, "lok")));
        EXPECT_EQ(v.quit(), 0);
    }
    PilotRecord winner = read_account(dir, 42);
    // Maverick's own 50 plus half of Viper's 100.
    EXPECT_EQ(winner.cash, 50u + 50u);
    EXPECT_EQ(winner.jet, 3);
    EXPECT_EQ(winner.migs_left, 7);
    EXPECT_EQ(winner.user_fights_left, 9);
    PilotRecord loser = read_account(dir, 7);
    EXPECT_EQ(loser.dead, 1);
    EXPECT_EQ(loser.cash, 50u);
    EXPECT_EQ(loser.jet, 0);

    // Viper's next visit shows the notice, deletes the report file and
    // offers the resurrection.
    ScriptedHost next(dir.path(), node(1, "Viper User", "Viper", "7"));
    next.start();
    std::string arrival = next.wait_for("Is this acceptable? ");
    EXPECT_NE(arrival.find("While you were gone, the following has happend to you."),
              std::string::npos);
    EXPECT_NE(arrival.find("\rMaverick takes your plane."), std::string::npos) << arrival;
    // Checked before the question is answered, so the report must already be gone once it has been
    // shown, not only after the visit ends.
    EXPECT_FALSE(dir.exists("USERS/00000007.RPT"));
    // Viper was left dead by the duel, so the main prompt comes only after this answer.
    next.type("YES");
    next.wait_for(kPrompt);
    next.type("QUIT");
    EXPECT_EQ(next.wait_exit(), 0);
}

TEST(Duel, EscapeAfterBeingCutOff) {
    // The two rolls are the two tries to run, in that order: above 50 is cut off, 50 or less gets
    // away. Rolls of 73 and then 20 would fit. The door must draw nothing else before or between
    // them, or the seed no longer gives this course.
    std::string seed = std::to_string(
        find_seed([](Generator& g) { return g.roll(100) > 50 && g.roll(100) <= 50; }));
    TempGameDir dir;
    PilotRecord opponent = viper();
    write_account(dir, opponent);
    Visit v(dir, make_pilot(), maverick(seed));
    v.answer("Fight", kWhich);
    v.answer("Viper", kCommand);
    EXPECT_EQ(v.answer("run", kCommand),
              std::string("\rViper cuts you off, you cannot get away."
                          "\rYou have 10 hit points left.\r\rFight, Run, Mayday, Summon ") +
                  kCommand);
    EXPECT_EQ(v.answer("RUN"), std::string("\rYou've escaped with your life...") + kPrompt);
    EXPECT_FALSE(dir.exists(account_name(7, "lok")));
    // Both tries are on file in the order they happened, each as its own line, for Viper to read
    // later.
    EXPECT_EQ(dir.read("USERS/00000007.RPT"),
              "\r^3Maverick tried to run but you cut him off.\n"
              "\r^3You let Maverick get away with his life.\n");
    EXPECT_EQ(v.quit(), 0);
    // Running away still costs the fight: 10 becomes 9.
    EXPECT_EQ(read_account(dir, 42).user_fights_left, 9);
    PilotRecord after = read_account(dir, 7);
    EXPECT_EQ(after.dead, 0);
    EXPECT_EQ(after.cash, 100u);
    EXPECT_EQ(after.hit_points, opponent.hit_points);
}

// The door on node 2 has written the game's marker into its node entry.
TEST(Duel, PilotPlayingOnAnotherNodeIsRefused) {
    TempGameDir dir;
    // Both visits get the same tables, because the marker node 2 writes must be visible to the
    // door on node 1.
    auto tables = std::make_shared<HostTables>(4);
    Visit playing(dir, viper(), node(2, "Viper User", "Viper", "7"), tables);
    Visit v(dir, make_pilot(), maverick(), tables);
    v.answer("FIGHT", kWhich);
    EXPECT_EQ(v.answer("Viper"),
              std::string("\rThat player is in the game, try again later...") + kPrompt);
    EXPECT_FALSE(dir.exists(account_name(7, "lok")));
    EXPECT_EQ(v.quit(), 0);
    EXPECT_EQ(playing.quit(), 0);
    // A refused attack is not charged, and the lock check above shows it leaves no lock behind
    // either.
    EXPECT_EQ(read_account(dir, 42).user_fights_left, 10);
}

// Both doors ask for Viper at the same moment. The busy lock lets exactly
// one of them fight; the other is refused and uses nothing up.
TEST(Duel, TwoDoorsAttackTheSamePilotAtOnce) {
    TempGameDir dir;
    PilotRecord opponent = viper();
    opponent.hit_points = 0;
    write_account(dir, opponent);
    auto tables = std::make_shared<HostTables>(4);
    PilotRecord goose = make_pilot(43, "Goose", "Goose");
    set_field(goose.host_name, kHostNameWidth, "Goose User");
    Visit a(dir, make_pilot(), maverick(), tables);
    Visit b(dir, goose, node(2, "Goose User", "Goose", "43"), tables);
    // Both doors are first brought to the same question, so that only the two names typed back to
    // back are left to race.
    a.answer("FIGHT", kWhich);
    b.answer("FIGHT", kWhich);
    a.host.type("Viper");
    b.host.type("Viper");

    const std::vector<std::string> either = {"You are attacked by Viper.", kBusy};
    int a_got = a.host.wait_for_any(either);
    int b_got = b.host.wait_for_any(either);
    // A timeout has to be ruled out for each door first: a lone -1 would differ from the other
    // result and pass the comparison below.
    ASSERT_NE(a_got, -1);
    ASSERT_NE(b_got, -1);
    ASSERT_NE(a_got, b_got) << "both doors " << (a_got == 0 ? "fought" : "were refused");
    Visit& fighter = a_got == 0 ? a : b;
    Visit& refused = a_got == 0 ? b : a;
    // The refused door must leave the lock alone, since it belongs to the fight still running on
    // the other node.
    EXPECT_TRUE(dir.exists(account_name(7, "lok")));
    refused.host.wait_for(kPrompt);
    fighter.host.wait_for(kCommand);
    // Viper has no hit points, so one line ends the duel. The call returns at the main prompt, by
    // which time the lock must be gone.
    fighter.answer("no command");
    EXPECT_FALSE(dir.exists(account_name(7, "lok")));
    EXPECT_EQ(fighter.quit(), 0);
    EXPECT_EQ(refused.quit(), 0);

    const char* fighter_sign = a_got == 0 ? "Maverick" : "Goose";
    // Door a plays account 42 and door b account 43, so the winner of the race decides which
    // record should show the fight.
    PilotRecord fought = read_account(dir, a_got == 0 ? 42 : 43);
    PilotRecord idle = read_account(dir, a_got == 0 ? 43 : 42);
    EXPECT_EQ(fought.user_fights_left, 9);
    EXPECT_EQ(fought.cash, 50u + 50u);
    EXPECT_EQ(idle.user_fights_left, 10);
    EXPECT_EQ(idle.cash, 50u);
    PilotRecord loser = read_account(dir, 7);
    EXPECT_EQ(loser.dead, 1);
    // Halved exactly once, from 100 to 50; a second win over him would have left 25.
    EXPECT_EQ(loser.cash, 50u);
    // One byte more than the field's width, for the terminating null the string comparison needs.
    char downed_by[kDownedByWidth + 1];
    field_text(loser.last_downed_by, kDownedByWidth, downed_by);
    EXPECT_STREQ(downed_by, fighter_sign);
}
