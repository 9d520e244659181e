// The firing exchange played by the real door through the test host: the
// space typed at a chosen dot of a chosen number, every character of the
// count a serial packet of its own, and the host's end order or a closed
// link during the key wait.
#include "tests/e2e/combat_e2e.h"

using namespace combat_e2e;

namespace {

// A door at the combat prompt against one MIG (seed chosen by `wanted`
// after the stray-MIG roll, which must not give a stray).
std::unique_ptr<Visit> at_combat_prompt(const TempGameDir& dir,
                                        const std::function<bool(Generator&)>& wanted) {
    uint32_t seed = find_seed([&](Generator& g) { return g.roll(10) != 4 && wanted(g); });
    auto visit = std::make_unique<Visit>(
        dir, make_pilot(), node(1, "Test User", "Tester", "42", std::to_string(seed)));
    visit->answer("ATTACK", "Fight how many MIGS? ");
    visit->answer("1", "Command: ");
    return visit;
}

std::string shot_text(int quality) {
    if (quality == -1) return "\r\rYou have to fire to hit your opponent.\r";
    if (quality == -2) return "\r\rYour shots miss your opponent.\r";
    return "\r\rYou hit your opponent, it does " + std::to_string(quality) + " damage.";
}

}  // namespace

TEST(CombatExchange, SpaceAtAChosenDotOfAChosenNumber) {
    struct Case {
        const char* name;
        Order order;
        int target_index;
        int number;  // 0 with dot 0: no space at all
        int dot;
        int quality;
        int trace_offset;
    };
    const Case cases[] = {
        {"ascending, 4th dot of the target", kAsc, 3, 4, 4, 1, 1},
        {"ascending, 3rd dot of the target misses", kAsc, 3, 4, 3, -2, 1},
        {"descending, 1st dot of the number one less", kDesc, 2, 2, 1, 3, -2},
        {"descending, 2nd dot of the target", kDesc, 4, 5, 2, 2, -1},
        {"held fire: seven numbers, the last bare", kAsc, 1, 0, 0, -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempGameDir dir;
        auto visit = at_combat_prompt(dir, [&](Generator& g) {
            ShotSetup s = next_shot(g);
            return s.order == c.order && s.target_index == c.target_index;
        });
        ScriptedHost& host = visit->host;
        host.key(c.dot == 0 ? std::string("k") : space_at(c.order, c.number, c.dot));
        host.type("Fight");
        std::string seen = host.wait_for("Command: ");
        std::string count = count_shown(c.order, c.number, c.dot);
        EXPECT_TRUE(
            seen.starts_with(shot_prompt(c.order, c.target_index) + count + shot_text(c.quality)))
            << seen;
        host.type("GOODBYE");
        EXPECT_EQ(host.wait_exit(), 0);

        std::vector<std::string> serial = serial_stretches(host);
        ASSERT_EQ(serial.size(), 1u);
        EXPECT_EQ(serial[0], shot_prompt(c.order, c.target_index) + count);
        EXPECT_EQ(sent_type(host, kMsgStart), 1) << "the line is given back once";
        std::string log = dir.read("SKYRAID.ERR");
        EXPECT_NE(log.find("\r\rWTHL: " + std::to_string(c.trace_offset) +
                           " DTE: " + std::to_string(c.quality) + "\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(host.output().find("WTH"), std::string::npos) << "trace lines stay in the log";
    }
}

// The end order during the key wait ends the door at once and saves the
// pilot as every end order does: the fight taken from mig_fights_left is
// on file, nothing of the exchange is (no shot, no trace line). The
// farewell still goes out over the serial line the door holds.
TEST(CombatExchange, EndDuringTheKeyWaitSavesAndLeaves) {
    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "link closed" : "end order");
        TempGameDir dir;
        auto visit = at_combat_prompt(dir, [](Generator&) { return true; });
        ScriptedHost& host = visit->host;
        host.type("Fight");
        host.wait_for("Hit any key to continue....");
        if (hang_up)
            host.hang_up();
        else
            host.end();
        EXPECT_EQ(host.wait_exit(), 0);
        if (!hang_up) {
            std::vector<std::string> serial = serial_stretches(host);
            ASSERT_EQ(serial.size(), 1u);
            EXPECT_TRUE(
                serial[0].ends_with("Hit any key to continue....\rReturning you to the bbs.\r"))
                << serial[0];
            EXPECT_EQ(sent_type(host, kMsgReturnToBbs), 1);
        }
        PilotRecord on_disk = read_account(dir, 42);
        EXPECT_EQ(on_disk.mig_fights_left, 9);
        EXPECT_EQ(dir.read("SKYRAID.ERR").find("WTHL"), std::string::npos);
    }
}
