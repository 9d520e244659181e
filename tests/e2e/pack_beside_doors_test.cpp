// skypack run as a nightly event while callers play, beside a host's
// tables file in the game directory: who is passed over, and two doors on
// line buying lottery tickets while skypack runs again and again over a
// batch of idle pilots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/scripted_host.h"
#include "tests/visit.h"

namespace {
const char* kPrice = "\rWelcome to Sky-Raid Lotto, tickets cost 15, is that acceptable?\r> ";
const char* kAsk = "\rPlease enter your 4 digit lottery number: ";

// Every pilot is old enough to go (purge age 0) and keeps its gold; the
// lottery pays no prize and never refills, so the pot only ever grows by
// a ticket's price and by the gold skypack collects.
std::string settings() {
    const char* lines[] = {"Test BBS", "Test Sysop", "10",  "10",  "10", "50",    "10",
                           "5",        "10",         "60",  "500", "0",  "0",     "15",
                           "YES",      "0",          "YES", "10",  "0",  "10000", "X_Q"};
    std::string text;
    for (const char* l : lines)
        text += std::string(l) + "\r\n";
    return text;
}

PilotRecord idle_pilot(int16_t number) {
    PilotRecord p = make_pilot(number, "Idle", "Idler");
    set_field(p.host_name, kHostNameWidth, ("Idle User " + std::to_string(number)).c_str());
    set_field(p.last_played, kLastPlayedWidth, "01/01/100");
    p.cash = 2;
    p.bank = 1;
    return p;
}

// skypack in the game directory: its standard output.
std::string run_skypack(const TempGameDir& dir) {
    std::string command = "cd '" + dir.path() + "' && exec '" + program_path("skypack") + "'";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    if (status != 0) out += "\nexit status " + std::to_string(status);
    return out;
}

int buy_ticket(Visit& v) {
    v.answer("LOTTERY", kPrice);
    v.answer("YES", kAsk);
    std::string shown = v.answer("1234");
    return shown.find("Your numbers 1234") != std::string::npos;
}
}  // namespace

TEST(PackBesideDoors, NoPotAdditionLostAndNoPilotOnLineDeleted) {
    constexpr int kRuns = 100;
    constexpr int kIdlePerRun = 25;
    TempGameDir dir;
    dir.write("SR.sys", settings());
    write_pot(dir, 0);
    auto tables = std::make_shared<HostTables>(4, 0, dir.file("skyhost.tables"));
    PilotRecord alpha = make_pilot(1, "Alpha", "Alf");
    set_field(alpha.host_name, kHostNameWidth, "Alpha User");
    alpha.cash = 1000000;
    PilotRecord bravo = make_pilot(2, "Bravo", "Bra");
    set_field(bravo.host_name, kHostNameWidth, "Bravo User");
    bravo.cash = 1000000;
    Visit a(dir, alpha, node(1, "Alpha User", "Alf", "1"), tables);
    Visit b(dir, bravo, node(2, "Bravo User", "Bra", "2"), tables);

    int tickets_a = 0, tickets_b = 0;
    int collected = 0;
    for (int run = 0; run < kRuns; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (int i = 0; i < kIdlePerRun; i++)
            write_account(dir, idle_pilot(static_cast<int16_t>(100 + run * kIdlePerRun + i)));
        std::string out;
        std::atomic<bool> done{false};
        std::thread pack([&] {
            out = run_skypack(dir);
            done = true;
        });
        // Both doors keep buying while skypack runs, and once more after.
        do {
            tickets_a += buy_ticket(a);
            tickets_b += buy_ticket(b);
        } while (!done);
        pack.join();
        collected += kIdlePerRun * 3;
        EXPECT_NE(out.find("Passed over 00000001.ACC: its pilot is on node 1."), std::string::npos)
            << out;
        EXPECT_NE(out.find("Passed over 00000002.ACC: its pilot is on node 2."), std::string::npos)
            << out;
        EXPECT_TRUE(dir.exists(account_name(1))) << "a pilot on line was deleted";
        EXPECT_TRUE(dir.exists(account_name(2))) << "a pilot on line was deleted";
        for (int i = 0; i < kIdlePerRun; i++)
            EXPECT_FALSE(dir.exists(account_name(100 + run * kIdlePerRun + i)));
    }
    EXPECT_EQ(read_pot(dir), 15 * (tickets_a + tickets_b) + collected)
        << tickets_a << " + " << tickets_b << " tickets";
    EXPECT_EQ(a.quit(), 0);
    EXPECT_EQ(b.quit(), 0);
    EXPECT_EQ(read_account(dir, 1).cash, 1000000u - 15u * static_cast<uint32_t>(tickets_a));
    EXPECT_EQ(read_account(dir, 2).cash, 1000000u - 15u * static_cast<uint32_t>(tickets_b));
}

// Who is passed over beside a host, each pilot old enough to go: a caller
// on a node by account number or by host user name, in the game or not
// yet, and a pilot whose busy lock a duel holds. A lock that nobody holds,
// a node whose entry is free and a caller of another account do not keep
// a pilot.
TEST(PackBesideDoors, PilotsOnANodeOrInADuelArePassedOver) {
    struct Case {
        const char* what;
        const char* node_name;  // the user entry of node 3; "" for a free node
        const char* node_account;
        int lock;          // 0 none, 1 a lock file nobody holds, 2 held by a duel
        const char* says;  // nullptr: deleted
    } cases[] = {
        {"on a node by account", "Somebody Else", "7", 0, "its pilot is on node 3."},
        {"on a node by name", "Idle User 7", "99", 0, "its pilot is on node 3."},
        {"by name in any case", "IDLE USER 7", "99", 0, "its pilot is on node 3."},
        {"account text with more", "Somebody Else", "#0007 (sysop)", 0, "its pilot is on node 3."},
        {"held in a duel", "", "", 2, "its pilot is held in a duel."},
        {"another caller", "Somebody Else", "9", 0, nullptr},
        {"a free node", "", "7", 0, nullptr},
        {"a lock nobody holds", "", "", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempGameDir dir;
        dir.write("SR.sys", settings());
        write_pot(dir, 100);
        HostTables tables(4, 0, dir.file("skyhost.tables"));
        tables.set_user(3, c.node_name, "h", c.node_account, 'N');
        write_account(dir, idle_pilot(7));
        write_account(dir, idle_pilot(8));
        int lock_fd = -1;
        if (c.lock > 0) {
            dir.write(account_name(7, "lok"), "1111111");
            lock_fd = open(dir.file(account_name(7, "lok")).c_str(), O_RDWR);
            ASSERT_GE(lock_fd, 0);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (c.lock == 2) {
                ASSERT_EQ(fcntl(lock_fd, F_OFD_SETLK, &lock), 0);
            }
        }
        std::string out = run_skypack(dir);
        if (lock_fd >= 0) close(lock_fd);
        EXPECT_NE(out.find("Nodes may be on line (skyhost.tables): pilots on a node are passed "
                           "over."),
                  std::string::npos)
            << out;
        EXPECT_FALSE(dir.exists(account_name(8))) << "pilot 8 is on no node";
        EXPECT_EQ(dir.exists(account_name(7)), c.says != nullptr) << out;
        if (c.says != nullptr) {
            EXPECT_NE(out.find(std::string("Passed over 00000007.ACC: ") + c.says),
                      std::string::npos)
                << out;
            EXPECT_EQ(read_pot(dir), 100 + 3) << "only pilot 8's gold";
        } else {
            EXPECT_EQ(out.find("Passed over"), std::string::npos) << out;
            EXPECT_EQ(read_pot(dir), 100 + 6);
        }
    }
}

// A file of the tables file's name that is no tables file: nobody can tell
// who is on line, so nothing is packed.
TEST(PackBesideDoors, TablesFileThatCannotBeReadStopsThePack) {
    for (const std::string& bytes : {std::string(""), std::string(4096, 'x')}) {
        TempGameDir dir;
        dir.write("SR.sys", settings());
        dir.write("skyhost.tables", bytes);
        write_account(dir, idle_pilot(7));
        std::string out = run_skypack(dir);
        EXPECT_NE(out.find("cannot be opened as a host's tables file: nothing was packed."),
                  std::string::npos)
            << out;
        EXPECT_TRUE(dir.exists(account_name(7)));
    }
}
