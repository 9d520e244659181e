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

namespace {
const char* kPrompt = "\r\r(AF - SRC): ";
const char* kWhich = "\r\rFight which pilot? ";
const char* kCommand = "\rCommand: ";
const char* kBusy = "\rThat user is already in combat!";

// The order matters: the door's draw modulo 5 is used as the index here.
const char* const kVictory[] = {
    "Your oppenent goes down in flames!",
    "The enemy plane bursts into a massive ball of flames.",
    "Victory, You've splashed the enemy!",
    "Another victory, You've downed the enemy!",
    "A glorious victory, You've downed the enemy!",
};

// The door's generator under SKYRAID_SEED; nothing draws from it before the
// first command.
struct Generator {
    uint32_t state;
    int next() {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 30 of the state, a value from 0 to 32767; the unsigned state wraps at
        // 32 bits by design of the formula.
        return static_cast<int>((state / 65536u) % 32768u);
    }
    // The result runs from 0 to n inclusive, but n itself comes up only for a draw of 32767. A
    // draw of 16838 with n = 100 gives 51.
    int roll(int n) { return next() * n / 32767; }
};

HostOptions node(int number, const std::string& user, const std::string& handle,
                 const std::string& account, const std::string& seed = "1") {
    HostOptions o;
    o.node = number;
    o.user_name = user;
    o.handle = handle;
    o.account = account;
    o.seed = seed;
    return o;
}

struct Visit {
    ScriptedHost host;
    // The account is written before the host starts, so the door finds it on arrival, and the
    // constructor returns once the first prompt is up. Visits that should see each other must be
    // given the same tables; the default makes a new set for each visit.
    Visit(const TempGameDir& dir, const PilotRecord& pilot, HostOptions options,
          std::shared_ptr<HostTables> tables = std::make_shared<HostTables>())
        : host(dir.path(), std::move(tables), std::move(options)) {
        write_account(dir, pilot);
        host.start();
        host.wait_for(kPrompt);
    }
    // The returned text includes the awaited prompt, which is why the expected strings below end
    // with it.
    std::string answer(const std::string& line, const char* until = kPrompt) {
        host.type(line);
        return host.wait_for(until);
    }
    int quit() {
        host.type("QUIT");
        return host.wait_exit();
    }
};

// Viper, away from the game: his user is on no node.
PilotRecord viper() {
    PilotRecord p = make_pilot(7, "Viper", "Viper");
    set_field(p.host_name, kHostNameWidth, "Viper User");
    // An even sum that differs from the attacker's 50, so the half that changes hands is easy to
    // check.
    p.cash = 100;
    return p;
}

HostOptions maverick(const std::string& seed = "1") {
    return node(1, "Test User", "Tester", "42", seed);
}

std::string lock_name(int number) {
    char name[32];
    // The precision pads with zeros to eight digits: pilot 7 gives USERS/00000007.lok.
    snprintf(name, sizeof name, "USERS/%.08d.lok", number);
    return name;
}

}  // namespace

TEST(Duel, WonAndTheLoserReadsItAtTheNextVisit) {
    TempGameDir dir;
    PilotRecord opponent = viper();
    opponent.hit_points = 0;  // any line at the combat prompt shoots him down
    opponent.jet = 3;
    write_account(dir, opponent);
    {
        Visit v(dir, make_pilot(), maverick("31"));
        std::string roster = v.answer("FIGHT", kWhich);
        EXPECT_NE(roster.find("Viper"), std::string::npos) << roster;
        EXPECT_NE(v.answer("viper", kCommand).find("\rYou are attacked by Viper."),
                  std::string::npos);
        EXPECT_TRUE(dir.exists(lock_name(7))) << "the fight runs without the busy lock";
        // Same seed as the door's, so the first draw here repeats the door's first: 30467, which
        // modulo 5 picks kVictory[2].
        Generator g{31};
        EXPECT_EQ(v.answer("no command"),
                  std::string("\r") + kVictory[g.next() % 5] +
                      "\rYou take 50% of Viper's money.\r"
                      "\r\rAfter seeing your combat skills, 3 MIG 25's have bugged out of this "
                      "level..\rYou take his jet." +
                      kPrompt);
        EXPECT_FALSE(dir.exists(lock_name(7)));
        EXPECT_EQ(v.quit(), 0);
    }
    PilotRecord winner = read_account(dir, 42);
    // The winner's own 50 plus half of Viper's 100.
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
    // A bare host instead of a Visit, because a Visit would write a new account over the loser's
    // saved record and then wait for the command prompt, while this arrival stops at a question
    // first.
    next.start();
    std::string arrival = next.wait_for("Is this acceptable? ");
    EXPECT_NE(arrival.find("While you were gone, the following has happend to you."),
              std::string::npos);
    EXPECT_NE(arrival.find("\rMaverick takes your plane."), std::string::npos) << arrival;
    EXPECT_FALSE(dir.exists("USERS/00000007.RPT"));
    next.type("YES");
    next.wait_for(kPrompt);
    next.type("QUIT");
    EXPECT_EQ(next.wait_exit(), 0);
}

TEST(Duel, EscapeAfterBeingCutOff) {
    Generator probe{0};
    std::string seed;
    for (uint32_t s = 1; seed.empty(); s++) {
        probe = Generator{s};
        // Looks for a seed whose first roll fails the escape and whose second succeeds, in the
        // order the door draws them. Seed 1 already fits: its draws 16838 and 5758 give rolls of
        // 51 and 17.
        if (probe.roll(100) > 50 && probe.roll(100) <= 50) seed = std::to_string(s);
    }
    TempGameDir dir;
    PilotRecord opponent = viper();
    write_account(dir, opponent);
    Visit v(dir, make_pilot(), maverick(seed));
    v.answer("Fight", kWhich);
    v.answer("Viper", kCommand);
    // The failed escape leads back to the combat prompt, not the main one, so the wait has to name
    // kCommand.
    EXPECT_EQ(v.answer("run", kCommand),
              std::string("\rViper cuts you off, you cannot get away."
                          "\rYou have 10 hit points left.\r\rFight, Run, Mayday, Summon ") +
                  kCommand);
    EXPECT_EQ(v.answer("RUN"), std::string("\rYou've escaped with your life...") + kPrompt);
    EXPECT_FALSE(dir.exists(lock_name(7)));
    // The report file keeps the raw ^3 colour codes, and both attempts are told from Viper's side
    // in the order they happened.
    EXPECT_EQ(dir.read("USERS/00000007.RPT"),
              "\r^3Maverick tried to run but you cut him off.\n"
              "\r^3You let Maverick get away with his life.\n");
    EXPECT_EQ(v.quit(), 0);
    // An escape still costs one of the day's fights, unlike a refusal, which leaves the count at
    // 10.
    EXPECT_EQ(read_account(dir, 42).user_fights_left, 9);
    PilotRecord after = read_account(dir, 7);
    EXPECT_EQ(after.dead, 0);
    EXPECT_EQ(after.cash, 100u);
    EXPECT_EQ(after.hit_points, opponent.hit_points);
}

// The door on node 2 has written the game's marker into its node entry.
TEST(Duel, PilotPlayingOnAnotherNodeIsRefused) {
    TempGameDir dir;
    auto tables = std::make_shared<HostTables>(4);
    // Viper's visit comes first and its constructor waits for the prompt, so he is in the game
    // before Maverick asks for him. The shared tables let the second door see node 2.
    Visit playing(dir, viper(), node(2, "Viper User", "Viper", "7"), tables);
    Visit v(dir, make_pilot(), maverick(), tables);
    v.answer("FIGHT", kWhich);
    EXPECT_EQ(v.answer("Viper"),
              std::string("\rThat player is in the game, try again later...") + kPrompt);
    EXPECT_FALSE(dir.exists(lock_name(7)));
    EXPECT_EQ(v.quit(), 0);
    EXPECT_EQ(playing.quit(), 0);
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
    // Both doors are brought to the pilot question before either names Viper, so that the two
    // attacks fall as close together as possible.
    a.answer("FIGHT", kWhich);
    b.answer("FIGHT", kWhich);
    // Typed without waiting: answer would hold back the second attack until the first door had
    // replied.
    a.host.type("Viper");
    b.host.type("Viper");

    const std::vector<std::string> either = {"You are attacked by Viper.", kBusy};
    // The result is the index of the text that was seen: 0 means this door got the fight, 1 that
    // it was refused, and -1 that neither text came.
    int a_got = a.host.wait_for_any(either);
    int b_got = b.host.wait_for_any(either);
    ASSERT_NE(a_got, -1);
    ASSERT_NE(b_got, -1);
    ASSERT_NE(a_got, b_got) << "both doors " << (a_got == 0 ? "fought" : "were refused");
    Visit& fighter = a_got == 0 ? a : b;
    Visit& refused = a_got == 0 ? b : a;
    // The fighter has not sent a combat command yet, so the duel is still open and the lock must
    // be in place.
    EXPECT_TRUE(dir.exists(lock_name(7)));
    refused.host.wait_for(kPrompt);
    fighter.host.wait_for(kCommand);
    fighter.answer("no command");
    EXPECT_FALSE(dir.exists(lock_name(7)));
    EXPECT_EQ(fighter.quit(), 0);
    EXPECT_EQ(refused.quit(), 0);

    const char* fighter_sign = a_got == 0 ? "Maverick" : "Goose";
    PilotRecord fought = read_account(dir, a_got == 0 ? 42 : 43);
    // The other pilot's record: a refused attack must leave both his fights and his cash as they
    // were.
    PilotRecord idle = read_account(dir, a_got == 0 ? 43 : 42);
    EXPECT_EQ(fought.user_fights_left, 9);
    EXPECT_EQ(fought.cash, 50u + 50u);
    EXPECT_EQ(idle.user_fights_left, 10);
    EXPECT_EQ(idle.cash, 50u);
    PilotRecord loser = read_account(dir, 7);
    EXPECT_EQ(loser.dead, 1);
    EXPECT_EQ(loser.cash, 50u);
    // One byte more than the field's width, for the terminator that EXPECT_STREQ needs.
    char downed_by[kDownedByWidth + 1];
    field_text(loser.last_downed_by, kDownedByWidth, downed_by);
    EXPECT_STREQ(downed_by, fighter_sign);
}
