// FIGHT against a pilot who calls in: two doors on one game directory.
// While a duel on one node holds Goose's busy lock, Goose's own door is
// turned away before it reads or writes anything, so that neither the
// duel's write-back nor Goose's visit is lost; once the duel has ended, in
// any way, Goose is let in and finds its outcome. A lock left by a door that
// was killed holds nobody and goes at Goose's next arrival.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "tests/e2e/combat_e2e.h"
#include "tests/scripted_host.h"

namespace {
const char* kPrompt = "\r\r(AF - SRC): ";
const char* kCommand = "\rCommand: ";
const char* kTurnedAway = "\rAnother pilot is in combat with you, try again in a few minutes...";
const char* kLeft = "Returning you to the bbs.";
const char* kLock = "USERS/00000007.lok";

HostOptions maverick_node(uint32_t seed) {
    HostOptions o;
    o.seed = std::to_string(seed);
    return o;
}

HostOptions goose_node() {
    HostOptions o;
    o.node = 2;
    o.user_name = "Goose User";
    o.handle = "Goose";
    o.account = "7";
    return o;
}

PilotRecord goose() {
    PilotRecord p = make_pilot(7, "Goose", "Goose");
    set_field(p.host_name, kHostNameWidth, "Goose User");
    p.cash = 1000;
    return p;
}

std::string downed_by(const PilotRecord& p) {
    char text[kDownedByWidth + 1];
    field_text(p.last_downed_by, kDownedByWidth, text);
    return text;
}

// Goose calls in on node 2 and, once let in, deposits and quits. Returns
// what the arrival showed.
std::string goose_visits(const TempGameDir& dir, std::shared_ptr<HostTables> tables) {
    ScriptedHost b(dir.path(), tables, goose_node());
    b.start();
    std::string arrival;
    if (b.wait_for_any({"Is this acceptable? ", kPrompt}, &arrival) == 0) {
        b.type("YES");  // the resurrection of a pilot shot down
        arrival += b.wait_for(kPrompt);
    }
    b.type("DEPOSIT");
    b.wait_for(kPrompt);
    b.type("QUIT");
    EXPECT_EQ(b.wait_exit(), 0);
    tables->free_node(2);
    return arrival;
}

struct Ending {
    const char* name;
    std::function<void(PilotRecord& maverick, PilotRecord& goose)> prepare;
    std::function<bool(Generator&)> rolls;  // what the seed must give
    std::function<void(ScriptedHost& a)> play;
    std::function<void(const PilotRecord& maverick, const PilotRecord& goose)> after_duel;
    std::function<void(const PilotRecord& goose)> after_visit;
};

TEST(DuelRace, TheOwnerIsTurnedAwayWhileTheDuelHoldsHim) {
    const Ending endings[] = {
        {"won", [](PilotRecord&, PilotRecord& g) { g.hit_points = 0; },
         [](Generator&) { return true; },
         [](ScriptedHost& a) {
             a.type("no command");  // Goose has no hit points: shot down at once
             a.wait_for("You take 50% of Goose's money.");
             a.wait_for(kPrompt);
             a.type("QUIT");
             EXPECT_EQ(a.wait_exit(), 0);
         },
         [](const PilotRecord& m, const PilotRecord& g) {
             EXPECT_EQ(m.cash, 550u);
             EXPECT_EQ(g.dead, 1);
             EXPECT_EQ(g.cash, 500u);
             EXPECT_EQ(downed_by(g), "Maverick");
         },
         [](const PilotRecord& g) {  // resurrected for a quarter of 500 (no hit points: no deposit)
             EXPECT_EQ(g.dead, 0);
             EXPECT_EQ(g.cash, 375u);
             EXPECT_EQ(g.bank, 0u);
         }},
        {"lost",
         [](PilotRecord& m, PilotRecord& g) {
             m.hit_points = 1;
             g.weapon = 14;  // any hit of Goose's guns brings Maverick down
         },
         [](Generator& g) {
             combat_e2e::next_shot(g);
             int a = g.roll(6), b = g.roll(6);
             return b - a >= -2 && b - a <= 2;
         },
         [](ScriptedHost& a) {
             a.type("Fight");
             a.wait_for("Hit any key to continue....");
             a.key("k");  // no space: the shot is held
             a.wait_for(kLeft);
             EXPECT_EQ(a.wait_exit(), 0);
         },
         [](const PilotRecord& m, const PilotRecord& g) {
             EXPECT_EQ(m.dead, 1);
             EXPECT_EQ(downed_by(m), "Goose");
             EXPECT_EQ(g.cash, 1050u);
             EXPECT_EQ(g.dead, 0);
         },
         [](const PilotRecord& g) { EXPECT_EQ(g.bank, 1050u); }},
        {"escaped", nullptr, [](Generator& g) { return g.roll(100) <= 50; },
         [](ScriptedHost& a) {
             a.type("RUN");
             a.wait_for("You've escaped with your life...");
             a.wait_for(kPrompt);
             a.type("QUIT");
             EXPECT_EQ(a.wait_exit(), 0);
         },
         [](const PilotRecord& m, const PilotRecord& g) {
             EXPECT_EQ(m.user_fights_left, 9);
             EXPECT_EQ(g.cash, 1000u);
         },
         [](const PilotRecord& g) { EXPECT_EQ(g.bank, 1000u); }},
        {"hung up", nullptr, [](Generator&) { return true; },
         [](ScriptedHost& a) {
             a.hang_up();
             EXPECT_EQ(a.wait_exit(), 0);
         },
         [](const PilotRecord& m, const PilotRecord& g) {
             EXPECT_EQ(m.user_fights_left, 9) << "the hung-up attacker was saved";
             EXPECT_EQ(g.cash, 1000u);
         },
         [](const PilotRecord& g) { EXPECT_EQ(g.bank, 1000u); }},
        {"killed", nullptr, [](Generator&) { return true; },
         [](ScriptedHost& a) {
             kill(a.pid(), SIGKILL);
             EXPECT_EQ(a.wait_exit(), 128 + SIGKILL);
         },
         [](const PilotRecord& m, const PilotRecord& g) {
             EXPECT_EQ(m.user_fights_left, 10) << "a killed door saves nothing";
             EXPECT_EQ(g.cash, 1000u);
         },
         [](const PilotRecord& g) { EXPECT_EQ(g.bank, 1000u); }},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        TempGameDir dir;
        PilotRecord m = make_pilot(), g = goose();
        if (e.prepare) e.prepare(m, g);
        write_account(dir, m);
        write_account(dir, g);
        auto tables = std::make_shared<HostTables>(4);
        const std::string goose_file = dir.read("USERS/00000007.ACC");

        ScriptedHost a(dir.path(), tables, maverick_node(find_seed(e.rolls)));
        a.start();
        a.wait_for(kPrompt);
        a.type("FIGHT");
        a.type("Goose");
        a.wait_for(kCommand);
        ASSERT_TRUE(dir.exists(kLock));

        // Goose calls in during the fight: turned away, nothing read or written.
        {
            ScriptedHost b(dir.path(), tables, goose_node());
            b.start();
            std::string shown = b.wait_for(kLeft);
            EXPECT_NE(shown.find(kTurnedAway), std::string::npos) << shown;
            EXPECT_EQ(shown.find("Welcome back"), std::string::npos);
            EXPECT_EQ(b.wait_exit(), 0);
            tables->free_node(2);
        }
        EXPECT_EQ(dir.read("USERS/00000007.ACC"), goose_file);
        EXPECT_TRUE(dir.exists(kLock)) << "the live duel's lock was taken away";

        e.play(a);
        tables->free_node(1);
        EXPECT_EQ(dir.exists(kLock), std::string(e.name) == "killed")
            << "the lock outlived its door";
        e.after_duel(read_account(dir, 42), read_account(dir, 7));

        // Goose is let in now and finds the outcome; the deposit is kept.
        std::string arrival = goose_visits(dir, tables);
        EXPECT_EQ(arrival.find(kTurnedAway), std::string::npos) << arrival;
        EXPECT_FALSE(dir.exists(kLock));
        e.after_visit(read_account(dir, 7));
    }
}

// Maverick's FIGHT and Goose's arrival at the same moment, many times:
// exactly one of them gets in. Either the duel is fought and Goose is
// turned away, or Goose plays and the duel is refused because Goose is in
// the game; never both, so nothing either of them does is overwritten.
TEST(DuelRace, FightAndArrivalAtOnceLetExactlyOneIn) {
    TempGameDir dir;
    PilotRecord m = make_pilot(), g = goose();
    m.entrances_left = g.entrances_left = 1000;
    m.user_fights_left = 1000;
    write_account(dir, m);
    write_account(dir, g);
    auto tables = std::make_shared<HostTables>(4);
    uint32_t jitter = 12345;
    int fights = 0, visits = 0;
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScriptedHost a(dir.path(), tables, maverick_node(1));
        a.start();
        a.wait_for(kPrompt);
        ScriptedHost b(dir.path(), tables, goose_node());
        // Goose's door takes about a millisecond to mark its node: the FIGHT
        // comes up to 1.5 ms before it starts or after.
        jitter = jitter * 1103515245u + 12345u;
        int delay_us = static_cast<int>((jitter >> 16) % 3000) - 1500;
        auto fight = [&a] {
            a.type("FIGHT");
            a.type("Goose");
        };
        if (delay_us < 0) {
            fight();
            std::this_thread::sleep_for(std::chrono::microseconds(-delay_us));
            b.start();
        } else {
            b.start();
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            fight();
        }

        std::string a_seen;
        int a_got = a.wait_for_any(
            {"You are attacked by Goose.", "That player is in the game, try again later..."},
            &a_seen);
        ASSERT_NE(a_got, -1) << "the duel neither began nor was refused:\n" << a_seen;
        bool fought = a_got == 0;
        std::string b_seen;
        int b_got = b.wait_for_any({kPrompt, kTurnedAway}, &b_seen);
        ASSERT_NE(b_got, -1) << b_seen;
        bool played = b_got == 0;
        EXPECT_NE(fought, played) << (fought ? "both got in" : "neither got in");

        if (fought) {
            // Run until away: the escape writes Goose back unchanged.
            while (a.wait_for_any({"You've escaped with your life...", kCommand}) == 1)
                a.type("RUN");
            fights++;
        }
        if (played) {
            b.type("DEPOSIT");
            b.wait_for(kPrompt);
            b.type("QUIT");
            visits++;
        }
        EXPECT_EQ(b.wait_exit(), 0);
        a.type("QUIT");
        EXPECT_EQ(a.wait_exit(), 0);
        tables->free_node(1);
        tables->free_node(2);
        EXPECT_FALSE(dir.exists(kLock));
        PilotRecord g = read_account(dir, 7);
        EXPECT_EQ(g.cash + g.bank, 1000u) << "Goose's gold changed";
        if (played) {
            EXPECT_EQ(g.bank, 1000u) << "Goose's deposit was overwritten";
        }
    }
    printf("%d duels fought, %d visits of Goose\n", fights, visits);
}
}  // namespace
