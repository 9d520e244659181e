// Hang-ups at random moments: the host's end of the link closes while the
// door is at a prompt, in the middle of a command's output, in the key wait
// or the count of the firing exchange, or in a duel. The door always ends
// by itself with exit status 0 (a closed link never raises SIGPIPE), the
// pilot's account stays whole, and the opponent's busy lock goes with the
// door that took it.
//
// Hang-ups: 60, times SKYRAID_SOAK.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/e2e/stress_support.h"

using namespace stress;

namespace {
uint32_t next(uint32_t& rng) {
    rng = rng * 1103515245u + 12345u;
    return rng >> 16;
}

// Types the lines of one command (all of them at once, as a fast caller
// would) and hangs up a few milliseconds later.
void command_then_hang_up(ScriptedHost& host, uint32_t& rng) {
    switch (next(rng) % 5) {
        case 0:
            host.type("LIST");
            break;
        case 1:  // the firing exchange against MIGs: keys for the key wait and the count
            host.type("ATTACK");
            host.type("1");
            host.type("Fight");
            if (next(rng) % 2) host.key("x");
            break;
        case 2:  // a duel against pilot 2, off line
            host.type("FIGHT");
            host.type(call_sign(2));
            host.type("Fight");
            host.key("x ");
            break;
        case 3:
            host.type("Lottery");
            host.type("YES");
            break;
        default:
            host.type("DEPOSIT");
            host.type("QUIT");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(next(rng) % 20000));
    host.hang_up();
}
}  // namespace

TEST(StressHangup, TheDoorAlwaysEndsByItself) {
    TempGameDir dir;
    for (int n = 1; n <= 40; n++) {
        PilotRecord p = pilot(n, 1000, 100);
        p.entrances_left = 10000;
        write_account(dir, p);
    }
    auto tables = std::make_shared<HostTables>(3);
    uint32_t rng = 31337;
    int rounds = 60 * soak();
    for (int i = 0; i < rounds; i++) {
        Node n(dir.path(), tables, caller(1, 1, rng));
        ASSERT_TRUE(n.arrive()) << n.seen;
        command_then_hang_up(n.host(), rng);
        // The count of an exchange runs to its end (48 dots of 5 ms) before
        // the door looks at the link again.
        EXPECT_EQ(n.host().wait_exit(10000), 0) << "round " << i;
        EXPECT_FALSE(dir.exists("USERS/00000002.lok"))
            << "round " << i << ": a lock outlived its door";
        tables->free_node(1);
    }
    EXPECT_EQ(check_accounts(dir, 40).size(), 40u);
    check_error_log(dir.read("SKYRAID.ERR"));
}
