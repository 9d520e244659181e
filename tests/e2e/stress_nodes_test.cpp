// 32 nodes at once on one game directory, each playing scripted visits
// that mix DEPOSIT, WITHDRAWAL, LOTTERY, GAMBLE, ROB BANK and FIGHT against
// the other pilots, then the checks of what they leave: every account file
// whole and of its size, the lottery pot equal to its start plus the
// tickets sold minus the prizes paid plus whole refills, no busy lock once
// every pilot has visited again, and an error log of whole lines. A visit
// whose pilot another node is duelling is turned away and counted apart.
//
// 64 pilots: node k plays pilot k and pilot k + 32 in turn, so that half
// of the pilots are off line (and can be fought) at any moment. Visits per
// node: 8, times SKYRAID_SOAK.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/e2e/stress_support.h"

using namespace stress;

namespace {
constexpr int kNodes = 32;
constexpr int kPilots = 64;
constexpr int kCommandsPerVisit = 10;
constexpr int kTicketPrice = 15;
constexpr int kRefill = 500;
constexpr uint16_t kPotStart = 100;

struct Ledger {
    std::atomic<int> tickets{0};
    std::atomic<long> prizes{0};
    std::atomic<int> visits{0};
    std::atomic<int> turned_away{0};  // while another node duelled the pilot
    std::atomic<int> duels{0};
    std::atomic<int> robberies{0};
};

// The prize a lottery transcript reports, 0 when it reports none.
long prize_in(const std::string& transcript) {
    const std::string won = "You have won ";
    size_t at = transcript.find(won);
    if (at == std::string::npos || transcript.find("from the lottery", at) == std::string::npos)
        return 0;
    return atol(transcript.c_str() + at + won.size());
}

void play_command(Node& node, uint32_t& rng, int own, Ledger& ledger, bool& in_game) {
    rng = rng * 1103515245u + 12345u;
    int pick = static_cast<int>((rng >> 16) % 6);
    std::string transcript;
    switch (pick) {
        case 0:
            in_game = node.command("DEPOSIT", {}, &transcript);
            break;
        case 1:
            in_game = node.command("WITHDRAWAL", {}, &transcript);
            break;
        case 2: {
            in_game = node.command("Lottery",
                                   {{"is that acceptable?\r> ", {"YES"}},
                                    {"Please enter your 4 digit lottery number: ", {"1234"}}},
                                   &transcript);
            if (transcript.find("Please enter your 4 digit lottery number: ") != std::string::npos)
                ledger.tickets++;
            ledger.prizes += prize_in(transcript);
            break;
        }
        case 3:
            in_game = node.command(
                "GAMBLE", {{"How much do you want to gamble? > ", {"10", "QUIT"}}}, &transcript);
            break;
        case 4:
            in_game = node.command("ROB BANK", {{"Do you still want to rob the hanger? ", {"YES"}}},
                                   &transcript);
            if (transcript.find("You was successfull") != std::string::npos) ledger.robberies++;
            break;
        default: {
            int target = 1 + static_cast<int>((rng >> 8) % kPilots);
            if (target == own) target = target % kPilots + 1;
            in_game = node.command("FIGHT",
                                   {{"Fight which pilot? ", {call_sign(target)}},
                                    {"\rCommand: ", {"Fight", "RUN"}},
                                    {"Hit any key to continue....", {"x "}, true}},
                                   &transcript);
            if (transcript.find("You are attacked by") != std::string::npos) ledger.duels++;
        }
    }
}

void run_node(const TempGameDir& dir, std::shared_ptr<HostTables> tables, int node, int visits,
              Ledger& ledger) {
    uint32_t rng = 7919u * static_cast<uint32_t>(node);
    for (int v = 0; v < visits; v++) {
        int own = node + kNodes * (v % 2);
        Node n(dir.path(), tables, caller(node, own, rng));
        if (!n.arrive()) {
            EXPECT_NE(n.seen.find("Another pilot is in combat with you"), std::string::npos)
                << n.seen;
            ledger.turned_away++;
        } else {
            ledger.visits++;
            bool in_game = true;
            for (int c = 0; c < kCommandsPerVisit && in_game; c++)
                play_command(n, rng, own, ledger, in_game);
            if (in_game) {
                EXPECT_EQ(n.leave(), 0);
            }
        }
        EXPECT_EQ(n.host().wait_exit(30000), 0) << "node " << node << " visit " << v;
        tables->free_node(node);
    }
}
}  // namespace

TEST(StressNodes, ThirtyTwoNodesKeepTheFilesWhole) {
    TempGameDir dir;
    // A refill threshold of the largest prize keeps every payout within the
    // pot, so no payout is cut short and the ledger below is exact.
    dir.write("SR.sys", settings(kRefill, 100));
    write_pot(dir, kPotStart);
    for (int n = 1; n <= kPilots; n++) {
        PilotRecord p = pilot(n, 1000, 500);
        p.entrances_left = 10000;  // every visit of a soak is let in
        write_account(dir, p);
    }
    auto tables = std::make_shared<HostTables>(kNodes + 1);
    Ledger ledger;
    int visits = 8 * soak();
    std::vector<std::thread> nodes;
    for (int k = 1; k <= kNodes; k++)
        nodes.emplace_back([&, k] { run_node(dir, tables, k, visits, ledger); });
    for (std::thread& t : nodes)
        t.join();
    printf(
        "%d visits (%d more turned away during a duel), %d tickets, %ld paid in prizes, "
        "%d duels, %d robberies\n",
        ledger.visits.load(), ledger.turned_away.load(), ledger.tickets.load(),
        ledger.prizes.load(), ledger.duels.load(), ledger.robberies.load());
    EXPECT_EQ(ledger.visits.load() + ledger.turned_away.load(), kNodes * visits);
    EXPECT_GT(ledger.tickets.load(), 0);
    EXPECT_GT(ledger.duels.load(), 0) << "no duel was fought";

    // No account torn, lost or of the wrong size.
    EXPECT_EQ(check_accounts(dir, kPilots).size(), static_cast<size_t>(kPilots));
    EXPECT_TRUE(files_ending(dir, ".tmp").empty());
    for (const std::string& name : users_files(dir))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "a temporary file was left: " << name;

    // The pot: start + sales - prizes, plus refills of 500 each, never more
    // than one per save (two saves per ticket).
    long moved =
        static_cast<long>(kPotStart) + kTicketPrice * ledger.tickets.load() - ledger.prizes.load();
    long refills = static_cast<long>(pot(dir)) - moved;
    EXPECT_GE(refills, 0) << "the pot lost money";
    EXPECT_EQ(refills % kRefill, 0)
        << "the pot is off by " << refills % kRefill << ": a sale or a payout was lost";
    EXPECT_LE(refills / kRefill, 2 * ledger.tickets.load());

    check_error_log(dir.read("SKYRAID.ERR"));

    // Every pilot visits once more; then no busy lock is left.
    for (int n = 1; n <= kPilots; n++) {
        Node again(dir.path(), tables, caller(1, n, 1));
        if (again.arrive()) {
            EXPECT_EQ(again.leave(), 0);
        }
        again.host().wait_exit(30000);
        tables->free_node(1);
    }
    EXPECT_TRUE(files_ending(dir, ".lok").empty()) << "a busy lock outlived its pilot's visit";
    EXPECT_EQ(check_accounts(dir, kPilots).size(), static_cast<size_t>(kPilots));
}
