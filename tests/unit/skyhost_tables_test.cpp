#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "skyhost/tables.h"
#include "skyhost/testing.h"

using namespace skyhost;

namespace {

struct TablesFixture : ::testing::Test {
    skyhost::testing::ScratchDir dir;
    Tables t;
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(tables_open(dir.file("tables"), 8, 0, t, err)) << err;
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
    // A second open of an existing file keeps its layout.
    Tables again;
    std::string err;
    ASSERT_TRUE(tables_open(dir.file("tables"), 99, 0, again, err));
    EXPECT_EQ(again.nodes, 8u);
    tables_close(again);
}

TEST_F(TablesFixture, ForeignFilesAreRefused) {
    dir.write("junk", std::string(200, 'x'));
    Tables other;
    std::string err;
    EXPECT_FALSE(tables_open(dir.file("junk"), 8, 0, other, err));
    EXPECT_NE(err.find("not a tables file"), std::string::npos);
}

TEST_F(TablesFixture, EachNodeHasOneHolder) {
    NodeClaim a, b, c;
    std::string err;
    ASSERT_TRUE(node_claim(t, -1, 1, a, err));
    ASSERT_TRUE(node_claim(t, -1, 1, b, err));
    EXPECT_EQ(a.node, 1);
    EXPECT_EQ(b.node, 2);
    EXPECT_FALSE(node_claim(t, 2, 1, c, err));
    EXPECT_NE(err.find("node 2 is in use"), std::string::npos);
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
    size_t user_at = 64 + 3 * 620, node_at = 64 + 8 * 620 + 3 * 100;
    EXPECT_EQ(bytes.substr(user_at, 32), std::string(31, 'N') + '\0');
    EXPECT_EQ(std::string(bytes.c_str() + user_at + 32), "Ace");
    EXPECT_EQ(bytes[user_at + 175], 'Y');
    EXPECT_EQ(std::string(bytes.c_str() + user_at + 508), "1234");
    EXPECT_EQ(bytes[node_at + 18], 1);
    EXPECT_EQ(bytes[node_at + 19], 0);
    EXPECT_EQ(tables_find_user(t, std::string(31, 'n')), 3);
    node_release(t, c);
    bytes = dir.read("tables");
    EXPECT_EQ(bytes.substr(user_at, 620), std::string(620, '\0'));
    EXPECT_EQ(tables_find_user(t, std::string(31, 'N')), -1);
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
        if (!tables_open(dir.file("tables"), 8, 0, mine, err) || !node_claim(mine, 4, 1, c, err))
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
    tables_sweep(t);
    EXPECT_EQ(tables_user_field(t, 2, 0, 32), "Alive");
    node_release(t, c);
}
