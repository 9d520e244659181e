// The member BBSes of a door-server hub in the registry: the schema step
// that gives an older registry the table, a member's addresses and hashed
// secret, and its callers' accounts "[TAG]name" without a password, which
// no other front door's name, sign-up or password can reach.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "skyhost/registry/bbs_members.h"
#include "skyhost/registry/registry.h"
#include "skyhost/registry/user_keys.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

namespace {

struct MembersFixture : ::testing::Test {
    skyhost::testing::ScratchDir dir;
    Registry r;
    std::string err;
    void SetUp() override { ASSERT_TRUE(registry_open(r, dir.file("skyhost.db"), err)) << err; }
    void TearDown() override { registry_close(r); }
    BbsMember member(const std::string& tag, std::vector<std::string> from, int nodes = 0) {
        BbsMember m;
        m.tag = tag;
        m.from = std::move(from);
        m.nodes = nodes;
        return m;
    }
};

}  // namespace

// A registry of the keys' step (1), with a user and a key: it keeps both
// and gains the members' tables.
TEST(SkyhostRegistryUpgrade, RegistryOfTheKeysGainsTheMembers) {
    skyhost::testing::ScratchDir dir;
    std::string path = dir.file("skyhost.db"), err;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string step1 = std::string(skyhost::testing::kUsersTableOfStep0) +
                        "CREATE TABLE user_keys (number INTEGER PRIMARY KEY AUTOINCREMENT,"
                        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        " type TEXT NOT NULL, blob TEXT NOT NULL, fingerprint TEXT NOT NULL,"
                        " comment TEXT NOT NULL DEFAULT '',"
                        " added TEXT NOT NULL DEFAULT (datetime('now')), UNIQUE (user_id, blob));"
                        "INSERT INTO users (name, handle) VALUES ('Old', 'Old');"
                        "INSERT INTO user_keys (user_id, type, blob, fingerprint)"
                        " VALUES (1, 'ssh-ed25519', 'AAAA', 'SHA256:x');"
                        "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(db, step1.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    Registry r;
    ASSERT_TRUE(registry_open(r, path, err)) << err;
    UserRecord u;
    EXPECT_EQ(registry_find_by_key(r, "Old", "AAAA", u), 1);
    std::vector<BbsMember> members;
    EXPECT_TRUE(registry_list_members(r, members, err)) << err;
    EXPECT_TRUE(members.empty());
    BbsMember m;
    m.tag = "XA";
    m.from = {"192.0.2.7"};
    EXPECT_TRUE(registry_add_member(r, m, "", err)) << err;
    registry_close(r);
}

TEST_F(MembersFixture, AddListAndRemove) {
    ASSERT_TRUE(registry_add_member(r, member("XA", {"192.0.2.7", "10.0.0.0/8"}, 4), "", err))
        << err;
    ASSERT_TRUE(registry_add_member(r, member("bb2", {"2001:db8::/32"}), "shared-secret", err))
        << err;
    EXPECT_FALSE(registry_add_member(r, member("xa", {"192.0.2.8"}), "", err));
    EXPECT_EQ(err, "The tag xa is taken.");
    std::vector<BbsMember> members;
    ASSERT_TRUE(registry_list_members(r, members, err)) << err;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].tag, "bb2");
    EXPECT_EQ(members[0].from, std::vector<std::string>{"2001:db8::/32"});
    EXPECT_EQ(members[0].secret_hash.rfind("$argon2id$", 0), 0u) << "hashed, not kept";
    EXPECT_EQ(members[0].nodes, 0);
    EXPECT_EQ(members[1].from, (std::vector<std::string>{"192.0.2.7", "10.0.0.0/8"}));
    EXPECT_EQ(members[1].secret_hash, "");
    EXPECT_EQ(members[1].nodes, 4);
    EXPECT_EQ(registry_member_secret_matches(r, "BB2", "shared-secret"), 1);
    EXPECT_EQ(registry_member_secret_matches(r, "bb2", "shared-secreT"), 0);
    EXPECT_EQ(registry_member_secret_matches(r, "XA", ""), 0) << "no secret matches nothing";
    ASSERT_TRUE(registry_remove_member(r, "xA", err)) << err;
    EXPECT_FALSE(registry_remove_member(r, "XA", err));
    ASSERT_TRUE(registry_list_members(r, members, err));
    ASSERT_EQ(members.size(), 1u);
}

TEST_F(MembersFixture, TagsAndAddressesThatCannotBeStored) {
    for (const char* tag : {"", "X", "ABCDEFGHI", "X-A", "X A", "[XA]", "\xC3\x84X"})
        EXPECT_NE(tag_problem(tag), "") << tag;
    for (const char* tag : {"XA", "bbs1", "ABCDEFGH"})
        EXPECT_EQ(tag_problem(tag), "") << tag;
    EXPECT_FALSE(registry_add_member(r, member("XA", {}), "", err));
    EXPECT_FALSE(
        registry_add_member(r, member("XA", std::vector<std::string>(65, "192.0.2.1")), "", err));
}

// A member's callers: "[TAG]name", made once without a password, the same
// account on the next arrival whatever the name's case; a name that breaks
// the registry's rules is refused; no password can be set, and no other
// front door's sign-up can take such a name.
TEST_F(MembersFixture, CallersAreTaggedAccountsWithoutPasswords) {
    ASSERT_TRUE(registry_add_member(r, member("XA", {"192.0.2.1"}), "", err)) << err;
    ASSERT_TRUE(registry_add_member(r, member("XB", {"192.0.2.2"}), "", err)) << err;
    UserRecord first, again, other, u;
    ASSERT_TRUE(registry_member_user(r, "XA", "Goose", first, err)) << err;
    EXPECT_EQ(first.name, "[XA]Goose");
    EXPECT_EQ(first.handle, "[XA]Goose");
    EXPECT_FALSE(first.has_password);
    ASSERT_TRUE(registry_member_user(r, "XA", "goose", again, err)) << err;
    EXPECT_EQ(again.id, first.id);
    ASSERT_TRUE(registry_member_user(r, "XB", "Goose", other, err)) << err;
    ASSERT_TRUE(registry_member_user(r, "XA", std::string(27, 'n'), u, err)) << err;
    EXPECT_EQ(u.name.size(), kMaxNameLength);
    EXPECT_NE(other.id, first.id);
    const std::string too_long(28, 'n');  // 27 with "[XA]" is the registry's 31
    for (const std::string& bad : {std::string(), std::string("Go\x1bose"),
                                   std::string("[XB]Goose"), too_long, std::string(" lead")})
        EXPECT_EQ(registry_member_user(r, "XA", bad, u, err), -1) << bad;
    EXPECT_FALSE(registry_set_password(r, "[XA]Goose", "a-password", err));
    EXPECT_FALSE(registry_check_password(r, "[XA]Goose", "", u));
    EXPECT_FALSE(registry_create(r, "[XA]Goose2", "a-password", u, err));
    EXPECT_FALSE(registry_rename(r, "[XA]Goose", "[XB]Goose2", err));
}
