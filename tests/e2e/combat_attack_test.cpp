// ATTACK through the real door, a MIG patrol: a pilot shot down by the MIGs is
// saved dead and handed back to the host.
#include "tests/e2e/combat_e2e.h"

using namespace combat_e2e;

namespace {
const char* const kDeaths[5] = {
    "You've been shot down, listed as a KIA.",
    "Lookout over there! too late your dead....",
    "Your tail section has been blown off, you didnt survive.",
    "You go spinning out of control down into the ground.",
    "You've been killed in action, your body was not recovered.",
};
}  // namespace

TEST(CombatPatrol, ShotDownSavesDeadAndLeaves) {
    TempGameDir dir;
    PilotRecord pilot = make_pilot();
    pilot.hit_points = 1;
    write_account(dir, pilot);
    // No stray MIG, and guns that hit (rolls at most 2 apart); the roll
    // after them picks the death message.
    int message = -1;
    uint32_t seed = find_seed([&](Generator& g) {
        if (g.roll(10) == 4) return false;
        next_shot(g);
        int a = g.roll(6);
        int b = g.roll(6);
        if (b - a > 2 || a - b > 2) return false;
        message = g.next() % 5;
        return true;
    });
    HostOptions options;
    options.seed = std::to_string(seed);
    ScriptedHost host(dir.path(), options);
    host.start();
    host.wait_for("(AF - SRC): ");
    host.type("ATTACK");
    host.wait_for("Fight how many MIGS? ");
    host.type("1");
    host.wait_for("Command: ");
    host.key("k");  // ends the wait; the count runs through without a shot
    host.type("Fight");
    std::string seen = host.wait_for("Returning you to the bbs.\r");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_TRUE(seen.ends_with("\r\"Tell mom...\"\r" + std::string(kDeaths[message]) +
                               "\rReturning you to where you came from....."
                               "\rReturning you to the bbs.\r"))
        << seen;
    EXPECT_EQ(sent_type(host, kMsgReturnToBbs), 1);
    PilotRecord on_disk = read_account(dir, 42);
    EXPECT_EQ(on_disk.dead, 1);
    EXPECT_LT(on_disk.hit_points, 1);
    EXPECT_EQ(on_disk.mig_fights_left, 9);
}
