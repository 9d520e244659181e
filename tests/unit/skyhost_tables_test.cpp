#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "skyhost/node/tables.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

namespace {

struct TablesFixture : ::testing::Test {
    skyhost::testing::ScratchDir dir;
    Tables t;
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(tables_open(dir.file("tables"), 8, t, err)) << err;
    }
    void TearDown() override { tables_close(t); }
    NodeUser user(const std::string& name) {
        NodeUser u;
        u.name = u.handle = name;
        u.account = "7";
        return u;
    }
};

}  // namespace

TEST_F(TablesFixture, HeaderHasTheLayoutTheDoorReads) {
    std::string bytes = dir.read("tables");
    ASSERT_EQ(bytes.size(), 64u + 8 * (620 + 100));
    EXPECT_EQ(bytes.substr(0, 8), std::string("SKYHOST\0", 8));
    EXPECT_EQ(t.nodes, 8u);
    EXPECT_EQ(t.user_table, 64u);
    EXPECT_EQ(t.node_table, 64u + 8 * 620);
    EXPECT_EQ(static_cast<unsigned char>(bytes[24]) | (static_cast<unsigned char>(bytes[25]) << 8),
              1000)
        << "the pause unit of doors whose session start gives none";
    // A second open of an existing file keeps its layout.
    Tables again;
    std::string err;
    ASSERT_TRUE(tables_open(dir.file("tables"), 99, again, err));
    EXPECT_EQ(again.nodes, 8u);
    tables_close(again);
}

TEST_F(TablesFixture, ForeignFilesAreRefused) {
    dir.write("junk", std::string(200, 'x'));
    Tables other;
    std::string err;
    EXPECT_FALSE(tables_open(dir.file("junk"), 8, other, err));
    EXPECT_NE(err.find("not a tables file"), std::string::npos);
}

TEST_F(TablesFixture, EachNodeHasOneHolder) {
    NodeClaim a, b, c;
    std::string err;
    // -1 asks for whichever node is free, and the next argument is the lowest one to hand out:
    // with 1 the first claim gets node 1, though numbering starts at 0.
    ASSERT_TRUE(node_claim(t, -1, 1, a, err));
    ASSERT_TRUE(node_claim(t, -1, 1, b, err));
    EXPECT_EQ(a.node, 1);
    EXPECT_EQ(b.node, 2);
    EXPECT_FALSE(node_claim(t, 2, 1, c, err));
    EXPECT_NE(err.find("node 2 is in use"), std::string::npos);
    // Eight nodes are numbered 0 to 7, so 8 is out of range.
    EXPECT_FALSE(node_claim(t, 8, 1, c, err));
    node_release(t, a);
    ASSERT_TRUE(node_claim(t, -1, 1, c, err));
    EXPECT_EQ(c.node, 1);
    node_release(t, b);
    node_release(t, c);
}

TEST_F(TablesFixture, AllNodesBusy) {
    NodeClaim claims[8];
    std::string err;
    // Starting from 0, all eight nodes can be claimed; starting from 1 there would be only seven.
    for (int k = 0; k < 8; k++)
        ASSERT_TRUE(node_claim(t, -1, 0, claims[k], err));
    NodeClaim more;
    EXPECT_FALSE(node_claim(t, -1, 0, more, err));
    EXPECT_EQ(err, "all nodes are busy");
    for (NodeClaim& c : claims)
        node_release(t, c);
}

TEST_F(TablesFixture, FilledEntriesAreWhereTheDoorLooks) {
    NodeClaim c;
    std::string err;
    ASSERT_TRUE(node_claim(t, 3, 1, c, err));
    NodeUser u = user(std::string(40, 'N'));
    u.handle = "Ace";
    u.account = "1234";
    u.linefeed = 'Y';
    u.graphics = 1;
    node_fill(t, c, u);
    std::string bytes = dir.read("tables");
    // For node 3 these come to 1924 and 5324.
    size_t user_at = 64 + 3 * 620, node_at = 64 + 8 * 620 + 3 * 100;
    // The name field is 32 bytes and keeps its closing NUL, so a name of 40 letters is cut to 31.
    EXPECT_EQ(bytes.substr(user_at, 32), std::string(31, 'N') + '\0');
    EXPECT_EQ(std::string(bytes.c_str() + user_at + 32), "Ace");
    EXPECT_EQ(bytes[user_at + 175], 'Y');
    EXPECT_EQ(std::string(bytes.c_str() + user_at + 508), "1234");
    EXPECT_EQ(bytes[node_at + 18], 1);
    EXPECT_EQ(bytes[node_at + 19], 0);
    // The lookup ignores case and compares with the name as stored, here the one cut to 31
    // letters.
    EXPECT_EQ(tables_find_user(t, std::string(31, 'n')), 3);
    node_release(t, c);
    bytes = dir.read("tables");
    // A release wipes the whole user entry, not just the name.
    EXPECT_EQ(bytes.substr(user_at, 620), std::string(620, '\0'));
    EXPECT_EQ(tables_find_user(t, std::string(31, 'N')), -1);
}

// `who` reads the entries without the section while their host writes
// them: every entry it shows is one write's, never the name of one caller
// with the address of another, and it shows only the nodes in use.
TEST_F(TablesFixture, EntriesReadWithoutTheSectionAreOneWritesEach) {
    NodeClaim c;
    std::string err;
    ASSERT_TRUE(node_claim(t, 3, 1, c, err));
    NodeUser first = user("User00000");
    first.account = first.via = "00000";
    first.address = "10.0.00000";
    first.way_in = WayIn::rlogin;
    node_fill(t, c, first);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); i++) {
            char n[16];
            snprintf(n, sizeof n, "%05d", i % 100000);
            NodeUser u = user(std::string("User") + n);
            u.account = n;
            u.address = std::string("10.0.") + n;
            u.via = n;
            u.way_in = i % 2 ? WayIn::ssh : WayIn::rlogin;
            node_fill(t, c, u);
            node_touch(t, c, 1000 + i);
            writes++;
            // A host writes an entry when its node is filled and at most
            // once a second for a key; a writer without any pause would
            // keep every reader of a sequence count waiting for ever.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    // Counts of reads and writes, not a time: a busy machine slows both
    // sides alike.
    while (writes.load() == 0)
        std::this_thread::yield();
    int written_before = writes.load(), mixed = 0;
    for (int reads = 0; reads < 300 || writes.load() - written_before < 5000; reads++) {
        std::vector<NodeInUse> seen;
        ASSERT_TRUE(tables_in_use(dir.file("tables"), seen, err)) << err;
        ASSERT_EQ(seen.size(), 1u);
        const NodeInUse& n = seen[0];
        std::string number = n.account;
        int i = atoi(number.c_str());
        bool whole = n.node == 3 && n.name == "User" + number && n.handle == n.name &&
                     n.address == "10.0." + number && n.via == number &&
                     n.way_in == (i % 2 ? "ssh" : "rlogin") && n.since > 0;
        if (!whole && mixed++ < 3)
            ADD_FAILURE() << n.name << " " << n.account << " " << n.address << " " << n.way_in;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(mixed, 0);
    node_release(t, c);
    std::vector<NodeInUse> seen;
    ASSERT_TRUE(tables_in_use(dir.file("tables"), seen, err));
    EXPECT_TRUE(seen.empty()) << "a freed node is not in use";
    EXPECT_FALSE(tables_in_use(dir.file("missing"), seen, err));
    EXPECT_EQ(err, "there is no tables file " + dir.file("missing"));
}

// A host that dies keeps no node: its lock goes with it, and the entries it
// left are cleared by the next sweep.
TEST_F(TablesFixture, CrashedHolderFreesItsNode) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Tables mine;
        std::string err;
        NodeClaim c;
        if (!tables_open(dir.file("tables"), 8, mine, err) || !node_claim(mine, 4, 1, c, err))
            _exit(1);
        node_fill(mine, c, user("Ghost"));
        pwrite(mine.fd, "Sky-Raid", 9, mine.node_table + 4 * 100 + 26);
        _exit(0);  // dies holding the node
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tables_program_name(t, 4), "Sky-Raid");
    EXPECT_EQ(tables_find_user(t, "Ghost"), -1);  // nobody holds node 4
    tables_sweep(t);
    EXPECT_EQ(tables_program_name(t, 4), "");
    EXPECT_EQ(tables_user_field(t, 4, 0, 32), "");
    NodeClaim c;
    std::string err;
    EXPECT_TRUE(node_claim(t, 4, 1, c, err));
    node_release(t, c);
}

TEST_F(TablesFixture, SweepLeavesHeldNodesAlone) {
    NodeClaim c;
    std::string err;
    ASSERT_TRUE(node_claim(t, 2, 1, c, err));
    node_fill(t, c, user("Alive"));
    // The sweep goes through the same handle that holds node 2, so a host's own claims must count
    // as held too.
    tables_sweep(t);
    EXPECT_EQ(tables_user_field(t, 2, 0, 32), "Alive");
    node_release(t, c);
}

// One user, one node: the check and the claim are one step, whichever
// host asks.
TEST_F(TablesFixture, AUserOnANodeGetsNoOther) {
    NodeClaim first, second, third;
    std::string err;
    int on = -1;
    ASSERT_EQ(node_claim_user(t, -1, 1, user("Iceman"), first, on, err), ClaimResult::claimed);
    EXPECT_EQ(tables_user_field(t, first.node, 0, 32), "Iceman");
    Tables other;  // another host on the same file
    ASSERT_TRUE(tables_open(dir.file("tables"), 8, other, err));
    EXPECT_EQ(node_claim_user(other, -1, 1, user("ICEMAN"), second, on, err), ClaimResult::on_line);
    EXPECT_EQ(on, first.node);
    EXPECT_EQ(err, "ICEMAN is already on node 1");
    EXPECT_EQ(second.fd, -1);
    ASSERT_EQ(node_claim_user(other, -1, 1, user("Goose"), second, on, err), ClaimResult::claimed);
    EXPECT_EQ(node_claim_user(other, first.node, 1, user("Viper"), third, on, err),
              ClaimResult::busy);
    node_release(t, first);
    ASSERT_EQ(node_claim_user(other, -1, 1, user("Iceman"), third, on, err), ClaimResult::claimed);
    EXPECT_EQ(third.node, 1);
    node_release(other, second);
    node_release(other, third);
    tables_close(other);
}

TEST_F(TablesFixture, GrowsOnlyWhileNoNodeIsHeld) {
    // A file whose header an older host gave its own pause unit.
    unsigned char unit[4];
    put_u32(unit, 250);
    ASSERT_EQ(pwrite(t.fd, unit, sizeof unit, kTablesPauseOffset), 4);
    NodeClaim c;
    std::string err;
    Tables before;  // a host that opened the file before it grew
    ASSERT_TRUE(tables_open(dir.file("tables"), 8, before, err));
    ASSERT_TRUE(node_claim(t, 5, 1, c, err));
    EXPECT_FALSE(tables_grow(t, 100, err));
    EXPECT_NE(err.find("cannot grow to 100 while node 5 is in use"), std::string::npos) << err;
    EXPECT_TRUE(tables_grow(t, 8, err)) << "room enough already";
    node_release(t, c);
    ASSERT_TRUE(tables_grow(t, 4097, err)) << err;
    EXPECT_EQ(t.nodes, 4097u);
    std::string bytes = dir.read("tables");
    ASSERT_EQ(bytes.size(), 64u + 4097 * (620 + 100));
    EXPECT_EQ(static_cast<unsigned char>(bytes[24]) | (static_cast<unsigned char>(bytes[25]) << 8),
              250)
        << "the pause unit is kept";
    EXPECT_EQ(bytes.find_first_not_of('\0', 64), std::string::npos) << "every entry empty";
    // The host that opened it before finds the new layout.
    int on = -1;
    ASSERT_EQ(node_claim_user(t, 4096, 1, user("Last"), c, on, err), ClaimResult::claimed);
    EXPECT_EQ(tables_find_user(before, "last"), 4096);
    EXPECT_EQ(before.nodes, 4097u);
    EXPECT_FALSE(tables_grow(t, 40000, err)) << "a node number must fit 16 bits";
    node_release(t, c);
    tables_close(before);
}
