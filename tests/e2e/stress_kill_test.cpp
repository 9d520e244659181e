// Doors killed with SIGKILL: at random moments of visits that save, rob
// every account (one exclusive section after another), duel (against
// pilots who are shot down at once, and against players who are playing
// their own visits on other nodes meanwhile) and buy lottery tickets, and
// once exactly in the middle of a duel. A killed door never leaves a torn
// account file, never blocks the other nodes (a dead process holds no
// exclusive section and no busy lock), and the busy lock file it leaves on
// its opponent is gone after the opponent's next visit. No lock file
// outlives its door otherwise. The gold on the accounts can only fall:
// robberies and won duels move it, a killed door loses what it had not
// saved, and nothing the test does can create it.
//
// Kills in the random test: 200, times SKYRAID_SOAK.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "tests/e2e/stress_support.h"

using namespace stress;

namespace {
constexpr int kNodes = 16;
constexpr int kPlayers = 48;  // node k plays pilots k, k + 16 and k + 32 in turn
constexpr int kPilots = 300;  // the rest are only robbed and fought

uint32_t next(uint32_t& rng) {
    rng = rng * 1103515245u + 12345u;
    return rng >> 16;
}

// Players cannot be shot down (their duels end by running away); the
// others go down at the first shot, and the winner takes half their cash.
void write_pilots(const TempGameDir& dir, int count) {
    for (int n = 1; n <= count; n++) {
        PilotRecord p = pilot(n, 1000, 100);
        p.entrances_left = 10000;
        p.migs_left = 0;  // every other robbery succeeds
        if (n > kPlayers) p.hit_points = 0;
        write_account(dir, p);
    }
}

// Cash and bank of every account.
uint64_t gold_on_accounts(const TempGameDir& dir) {
    uint64_t gold = 0;
    for (const std::string& name : files_ending(dir, ".ACC")) {
        PilotRecord p = read_account(dir, atoi(name.c_str()));
        gold += uint64_t{p.cash} + p.bank;
    }
    return gold;
}

// The opponents of the duels whose doors were killed: the only pilots a
// busy lock file may be left on.
struct Killed {
    std::mutex mutex;
    std::set<int> fight_targets;
};

int duel_target(uint32_t& rng, int own) {
    int target = 1 + static_cast<int>(next(rng) % kPilots);
    return target == own ? target % kPilots + 1 : target;
}

// One visit that is cut short by SIGKILL a few milliseconds after one of
// its commands was typed: the save of QUIT, a robbery over every account,
// a duel, or a lottery ticket.
void killed_visit(Node& n, uint32_t& rng, int own, Killed& killed) {
    const char* commands[] = {"QUIT", "ROB BANK", "FIGHT", "Lottery"};
    const char* command = commands[next(rng) % 4];
    ScriptedHost& host = n.host();
    host.type(command);
    if (std::string(command) == "ROB BANK" || std::string(command) == "Lottery") host.type("YES");
    if (std::string(command) == "Lottery") host.type("1234");
    if (std::string(command) == "FIGHT") {
        int target = duel_target(rng, own);
        {
            std::lock_guard<std::mutex> hold(killed.mutex);
            killed.fight_targets.insert(target);
        }
        host.type(call_sign(target));
        host.type("Fight");
        host.key("x ");
        host.type("RUN");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(next(rng) % 8000));
    kill(host.pid(), SIGKILL);
}

// A whole visit: a robbery, a duel fought to its end, a deposit, QUIT.
void whole_visit(Node& n, uint32_t& rng, int own) {
    n.command("ROB BANK", {{"Do you still want to rob the hanger? ", {"YES"}}}, nullptr);
    n.command("FIGHT",
              {{"Fight which pilot? ", {call_sign(duel_target(rng, own))}},
               {"\rCommand: ", {"Fight", "RUN"}},
               {"Hit any key to continue....", {"x "}, true}},
              nullptr);
    n.command("DEPOSIT", {}, nullptr);
    n.leave();
}

void run_node(const TempGameDir& dir, std::shared_ptr<HostTables> tables, int node, int kills,
              std::atomic<int>& killed_count, Killed& killed) {
    uint32_t rng = 104729u * static_cast<uint32_t>(node);
    for (int v = 0; killed_count.load() < kills; v++) {
        int own = node + kNodes * (v % 3);
        Node n(dir.path(), tables, caller(node, own, rng));
        if (n.arrive()) {
            if (next(rng) % 2 == 0) {
                killed_visit(n, rng, own, killed);
                killed_count++;
            } else {
                whole_visit(n, rng, own);
            }
        }
        n.host().wait_exit(30000);
        tables->free_node(node);
    }
}

// 1 when some process holds an open-file-description lock on the file.
bool held(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool taken = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return taken;
}
}  // namespace

TEST(StressKill, KillsAtRandomMomentsLeaveEveryFileWhole) {
    TempGameDir dir;
    write_pilots(dir, kPilots);
    const uint64_t gold_before = gold_on_accounts(dir);
    auto tables = std::make_shared<HostTables>(kNodes + 1);
    std::atomic<int> killed_count{0};
    Killed killed;
    int kills = 200 * soak();
    std::vector<std::thread> nodes;
    for (int k = 1; k <= kNodes; k++)
        nodes.emplace_back([&, k] { run_node(dir, tables, k, kills, killed_count, killed); });
    for (std::thread& t : nodes)
        t.join();

    EXPECT_EQ(check_accounts(dir, kPilots).size(), static_cast<size_t>(kPilots));
    if (dir.exists("LOTTERY.DAT")) pot(dir);  // two bytes
    check_error_log(dir.read("SKYRAID.ERR"));
    int temporaries = 0;
    for (const std::string& name : users_files(dir))
        temporaries += name.find(".tmp") != std::string::npos;
    const uint64_t gold_after = gold_on_accounts(dir);
    printf(
        "%d kills; %d temporary files of interrupted saves left in USERS; gold on the "
        "accounts %llu -> %llu\n",
        killed_count.load(), temporaries, static_cast<unsigned long long>(gold_before),
        static_cast<unsigned long long>(gold_after));
    EXPECT_LE(gold_after, gold_before) << "gold was created";

    // Every lock file left is one a killed duel took, and no door holds it.
    for (const std::string& lock : files_ending(dir, ".lok")) {
        EXPECT_EQ(killed.fight_targets.count(atoi(lock.c_str())), 1u)
            << lock << " outlived a door that was not killed";
        EXPECT_FALSE(held(dir.path() + "USERS/" + lock)) << lock << " is held by nobody alive";
    }

    // Nothing blocks a node now: a door lists every account and sells a
    // ticket (exclusive sections both) at once.
    {
        Node n(dir.path(), tables, caller(1, kPilots, 5));  // no ticket bought today
        ASSERT_TRUE(n.arrive());
        EXPECT_TRUE(n.command("LIST", {}, nullptr));
        std::string transcript;
        EXPECT_TRUE(n.command("Lottery",
                              {{"is that acceptable?\r> ", {"YES"}},
                               {"Please enter your 4 digit lottery number: ", {"1234"}}},
                              &transcript));
        EXPECT_NE(transcript.find("Lotto numbers"), std::string::npos);
        EXPECT_EQ(n.leave(), 0);
        tables->free_node(1);
    }
    // The locks of killed duels go with their pilots' next visits.
    for (const std::string& lock : files_ending(dir, ".lok")) {
        int number = atoi(lock.c_str());
        Node n(dir.path(), tables, caller(1, number, 6));
        if (n.arrive()) {
            EXPECT_EQ(n.leave(), 0);
        }
        tables->free_node(1);
        EXPECT_FALSE(dir.exists("USERS/" + lock)) << lock << " outlived its pilot's visit";
    }
    EXPECT_EQ(check_accounts(dir, kPilots).size(), static_cast<size_t>(kPilots));
}

TEST(StressKill, KilledInTheMiddleOfADuel) {
    TempGameDir dir;
    write_pilots(dir, 3);
    const std::string before = dir.read("USERS/00000002.ACC");
    auto tables = std::make_shared<HostTables>(4);
    const std::vector<Answer> fight_bravo = {{"Fight which pilot? ", {call_sign(2)}},
                                             {"\rCommand: ", {"RUN"}}};

    // Pilot 1 attacks pilot 2 and is killed at the combat prompt, with the
    // busy lock of pilot 2 taken.
    {
        Node attacker(dir.path(), tables, caller(1, 1, 11));
        ASSERT_TRUE(attacker.arrive());
        attacker.host().type("FIGHT");
        attacker.host().type(call_sign(2));
        ASSERT_EQ(attacker.wait_any({"\rCommand: "}), 0) << attacker.seen;
        kill(attacker.host().pid(), SIGKILL);
        EXPECT_EQ(attacker.host().wait_exit(), 128 + SIGKILL);
        tables->free_node(1);
    }
    EXPECT_TRUE(dir.exists("USERS/00000002.lok"));
    EXPECT_EQ(dir.read("USERS/00000002.ACC"), before) << "the duel wrote nothing before its end";

    // A third pilot is not blocked: the lock refuses the duel at once, and
    // the exclusive sections of a ticket are free.
    Node third(dir.path(), tables, caller(2, 3, 12));
    ASSERT_TRUE(third.arrive());
    std::string transcript;
    EXPECT_TRUE(third.command("FIGHT", fight_bravo, &transcript));
    EXPECT_NE(transcript.find("That user is already in combat!"), std::string::npos) << transcript;
    transcript.clear();
    EXPECT_TRUE(third.command("Lottery",
                              {{"is that acceptable?\r> ", {"YES"}},
                               {"Please enter your 4 digit lottery number: ", {"1234"}}},
                              &transcript));
    EXPECT_NE(transcript.find("Lotto numbers"), std::string::npos);

    // Pilot 2's next visit removes the lock; then the duel can be fought.
    {
        Node opponent(dir.path(), tables, caller(1, 2, 13));
        ASSERT_TRUE(opponent.arrive());
        EXPECT_FALSE(dir.exists("USERS/00000002.lok"));
        EXPECT_EQ(opponent.leave(), 0);
        tables->free_node(1);
    }
    transcript.clear();
    EXPECT_TRUE(third.command("FIGHT", fight_bravo, &transcript));
    EXPECT_NE(transcript.find("You are attacked by " + call_sign(2)), std::string::npos)
        << transcript;
    EXPECT_EQ(third.leave(), 0);
    EXPECT_FALSE(dir.exists("USERS/00000002.lok"));
    EXPECT_EQ(check_accounts(dir, 3).size(), 3u);
}
