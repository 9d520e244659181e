// The final duel won through the real door: WINNERS before it, the entry
// appended to the hall of fame, the list shown, only the account file
// deleted, and the caller handed back to the host.
#include "tests/e2e/combat_e2e.h"

using namespace combat_e2e;

TEST(CombatFinalDuel, VictoryEntersTheHallOfFameAndEndsTheCareer) {
    TempGameDir dir;
    PilotRecord pilot = make_pilot();
    pilot.airfield = 31;
    pilot.migs_left = 310;
    pilot.hit_points = 100;
    pilot.weapon = 14;  // strength 20: a summons does 20 x (roll(50) / 10)
    pilot.help_calls = 20;
    write_account(dir, pilot);
    const std::string ace = "^3Ace on 03/05/99^0\r";
    dir.write("HALLFAME.TXT", ace);

    // Seed 1: the summonses needed to bring the MIG-29's 360 below 1.
    Generator g{1};
    int summons = 0;
    for (int damage = 0; damage < 360; summons++)
        damage += 20 * (g.roll(50) / 10);
    ASSERT_LE(summons, 22);

    ScriptedHost host(dir.path());
    host.start();
    host.wait_for("(AF - SRC): ");
    // The arrival has shown and removed any report and lock; these must
    // outlive the victory.
    dir.write("USERS/00000042.RPT", "\rnotice\n");
    dir.write("USERS/00000042.lok", "1111111");
    const std::string header =
        "\r                                 Ace Of Ace's"
        "\r                 Sky-Raid pilots that have destroyed the MIG 29!"
        "\r                 ----------------------------------------------\r";
    host.type("WINNERS");
    EXPECT_TRUE(host.wait_for("(AF - SRC): ")
                    .starts_with("\r\r" + header + "\r                 Ace on 03/05/99\r\r"));

    host.type("ATTACK");
    host.wait_for("Command: ");
    for (int i = 0; i < summons; i++) {
        host.type("Summon");
        if (i + 1 < summons) host.wait_for("Command: ");
    }
    std::string seen = host.wait_for("Returning you to the bbs.\r");
    EXPECT_EQ(host.wait_exit(), 0);

    const std::string entry = std::string("^3Maverick on ") + date_stamp() + "^0\r";
    EXPECT_EQ(dir.read("HALLFAME.TXT"), ace + entry);
    EXPECT_TRUE(
        seen.ends_with("\rYou've won...\rYour name is being added into the Ace of Aces "
                       "hall of fame...\r\r" +
                       header + "\r                 Ace on 03/05/99\rMaverick on " + date_stamp() +
                       "\r\r\rYou must start a new game now...\rReturning you to the bbs.\r"))
        << seen;
    EXPECT_FALSE(dir.exists("USERS/00000042.ACC"));
    EXPECT_EQ(dir.read("USERS/00000042.RPT"), "\rnotice\n");
    EXPECT_EQ(dir.read("USERS/00000042.lok"), "1111111");
    EXPECT_EQ(sent_type(host, kMsgReturnToBbs), 1);
}
