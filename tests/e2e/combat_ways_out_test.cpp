// Every way out of the door in the middle of a fight: a hang-up, the host's
// end order (alone, or followed by the end of the link), LOGOFF and GOODBYE
// at the combat prompt, and a hang-up or the end order at the "Hit any key
// to continue...." wait of the firing exchange. Each one saves the pilot
// (the exchange's key wait too: nothing of the exchange has been applied),
// and a duel's busy lock goes with the door, so that a second door on the
// same game directory can fight that opponent right away. The fight itself
// has no result: the opponent's account is not written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "tests/scripted_host.h"
#include "tests/visit.h"

namespace {
const char* kPrompt = "\r\r(AF - SRC): ";
const char* kCommand = "\rCommand: ";
const char* kKeyWait = "Hit any key to continue....";

enum class Where { combat_prompt, key_wait };
enum class Way { hang_up, end_order, end_then_shutdown, logoff, goodbye };

void leave(ScriptedHost& host, Way way) {
    switch (way) {
        case Way::hang_up:
            host.hang_up();
            break;
        case Way::end_order:
            host.end();
            break;
        case Way::end_then_shutdown:
            host.end();
            host.shut_down();
            break;
        case Way::logoff:
            host.type("LOGOFF");
            break;
        case Way::goodbye:
            host.type("GOODBYE");
            break;
    }
}

struct Case {
    const char* name;
    bool duel;  // else a MIG patrol
    Where where;
    Way way;
};

TEST(WaysOut, EveryWayOutSavesAndFreesTheOpponent) {
    const Case cases[] = {
        {"duel, combat prompt, hang-up", true, Where::combat_prompt, Way::hang_up},
        {"duel, combat prompt, end order", true, Where::combat_prompt, Way::end_order},
        {"duel, combat prompt, end order and end of link", true, Where::combat_prompt,
         Way::end_then_shutdown},
        {"duel, combat prompt, LOGOFF", true, Where::combat_prompt, Way::logoff},
        {"duel, combat prompt, GOODBYE", true, Where::combat_prompt, Way::goodbye},
        {"duel, key wait, hang-up", true, Where::key_wait, Way::hang_up},
        {"duel, key wait, end order", true, Where::key_wait, Way::end_order},
        {"MIGs, key wait, hang-up", false, Where::key_wait, Way::hang_up},
        {"MIGs, key wait, end order", false, Where::key_wait, Way::end_order},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempGameDir dir;
        write_account(dir, make_pilot());
        PilotRecord viper = make_pilot(7, "Viper", "Viper");
        set_field(viper.host_name, kHostNameWidth, "Viper User");
        write_account(dir, viper);
        PilotRecord goose = make_pilot(43, "Goose", "Goose");
        set_field(goose.host_name, kHostNameWidth, "Goose User");
        write_account(dir, goose);
        const std::string viper_file = dir.read("USERS/00000007.ACC");
        auto tables = std::make_shared<HostTables>(4);

        ScriptedHost a(dir.path(), tables);
        a.start();
        a.wait_for(kPrompt);
        a.type("DEPOSIT");  // changes since the last save
        a.wait_for(kPrompt);
        if (c.duel) {
            a.type("FIGHT");
            a.type("Viper");
        } else {
            a.type("ATTACK");
            if (a.wait_for_any({"Fight how many MIGS? ", kCommand}) == 0) a.type("1");
        }
        a.wait_for(kCommand);
        if (c.where == Where::key_wait) {
            a.type("Fight");
            a.wait_for(kKeyWait);
        }
        leave(a, c.way);
        EXPECT_EQ(a.wait_exit(), 0);
        tables->free_node(1);

        PilotRecord saved = read_account(dir, 42);
        EXPECT_EQ(saved.bank, 50u) << "the pilot was not saved";
        EXPECT_EQ(saved.hit_points, 10) << "something of the exchange was applied";
        EXPECT_EQ(c.duel ? saved.user_fights_left : saved.mig_fights_left, 9);
        EXPECT_EQ(dir.read("USERS/00000007.ACC"), viper_file);
        EXPECT_FALSE(dir.exists("USERS/00000007.lok")) << "the busy lock outlived its door";
        if (!c.duel) continue;

        // Another door fights Viper at once.
        ScriptedHost b(dir.path(), tables, node(2, "Goose User", "Goose", "43"));
        b.start();
        b.wait_for(kPrompt);
        b.type("FIGHT");
        b.type("Viper");
        std::string shown;
        EXPECT_EQ(b.wait_for_any({"You are attacked by Viper.", "That user is already in combat!"},
                                 &shown),
                  0)
            << shown;
        while (b.wait_for_any({"You've escaped with your life...", kCommand}) == 1)
            b.type("RUN");
        b.type("QUIT");
        EXPECT_EQ(b.wait_exit(), 0);
        EXPECT_FALSE(dir.exists("USERS/00000007.lok"));
    }
}
}  // namespace
