// The registry's table of users' public keys, and the upgrade that gives an
// old registry that table without touching its users.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "skyhost/registry/registry.h"
#include "skyhost/registry/user_keys.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

namespace {

// The fingerprint is not worked out from the blob: tests pick both freely, and the registry hands
// back the fingerprint it was given. `added` is left unset for the registry to fill.
UserKey key(const std::string& blob, const std::string& fingerprint) {
    UserKey k;
    k.type = "ssh-ed25519";
    k.blob = blob;
    k.fingerprint = fingerprint;
    k.comment = "laptop";
    return k;
}

// Reads the version number SQLite keeps in the database header. Yields -1 when no row comes back,
// which includes a failed prepare, since stepping a null statement is an error and finalizing one
// does nothing.
int schema_version(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
}

// Gives each test an upgraded registry with two users. The upgrade runs before the users are made,
// and `alice` and `bob` keep the records that creation filled in, so tests can compare ids.
struct KeysFixture : ::testing::Test {
    skyhost::testing::ScratchDir dir;
    Registry r;
    UserRecord alice, bob;
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(registry_open(r, dir.file("skyhost.db"), err)) << err;
        ASSERT_TRUE(registry_upgrade(r, err)) << err;
        ASSERT_TRUE(registry_create(r, "Alice", "password1", alice, err)) << err;
        ASSERT_TRUE(registry_create(r, "Bob", "password2", bob, err)) << err;
    }
    void TearDown() override { registry_close(r); }
};

}  // namespace

// A registry made before keys existed: its users stay as they were, and
// it gains the keys once; an upgraded registry is upgraded no further.
TEST(SkyhostRegistryUpgrade, OldRegistryKeepsItsUsersAndGainsKeys) {
    skyhost::testing::ScratchDir dir;
    std::string path = dir.file("skyhost.db");
    sqlite3* db = nullptr;
    // Plain SQLite is used here, not the registry's own functions, so the file holds the old
    // `users` table and nothing newer.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                     " handle TEXT NOT NULL UNIQUE COLLATE NOCASE, password TEXT,"
                     " charset TEXT NOT NULL DEFAULT '',"
                     " created TEXT NOT NULL DEFAULT (datetime('now')),"
                     " last_login TEXT NOT NULL DEFAULT '');"
                     "INSERT INTO users (name, handle, charset) VALUES ('Old', 'Old', 'cp437');",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    // A new SQLite file has version 0 until something sets it, which is how a registry from before
    // the upgrades looks.
    EXPECT_EQ(schema_version(db), 0);
    sqlite3_close(db);

    Registry r;
    std::string err;
    ASSERT_TRUE(registry_open(r, path, err)) << err;
    ASSERT_TRUE(registry_upgrade(r, err)) << err;
    ASSERT_TRUE(registry_upgrade(r, err)) << err;  // nothing left to do
    EXPECT_EQ(schema_version(r.db), kRegistrySchema);
    UserRecord u;
    // The name was stored as Old; the lookup ignores case.
    ASSERT_EQ(registry_find(r, "old", u), 1);
    // The id must survive the upgrade, since AUTOINCREMENT gave the first row 1 and a table filled
    // anew could number it otherwise.
    EXPECT_EQ(u.id, 1);
    EXPECT_EQ(u.charset, "cp437");
    ASSERT_TRUE(registry_add_key(r, "Old", key("AAAA1", "SHA256:one"), err)) << err;
    EXPECT_EQ(registry_find_by_key(r, "OLD", "AAAA1", u), 1);
    registry_close(r);
}

TEST_F(KeysFixture, AddListAndRemove) {
    std::string err;
    ASSERT_TRUE(registry_add_key(r, "alice", key("AAAA1", "SHA256:one"), err)) << err;
    ASSERT_TRUE(registry_add_key(r, "ALICE", key("AAAA2", "SHA256:two"), err)) << err;
    ASSERT_TRUE(registry_add_key(r, "alice", key("AAAA3", "SHA256:three"), err)) << err;
    // The same key a second time for the same user is refused with an error, not quietly accepted.
    EXPECT_FALSE(registry_add_key(r, "alice", key("AAAA1", "SHA256:one"), err));
    EXPECT_NE(err.find("already"), std::string::npos) << err;
    EXPECT_FALSE(registry_add_key(r, "nobody", key("AAAA9", "SHA256:nine"), err));
    EXPECT_NE(err.find("no user named nobody"), std::string::npos) << err;

    std::vector<UserKey> keys;
    ASSERT_TRUE(registry_list_keys(r, "Alice", keys, err)) << err;
    // The listing follows the order of adding: `keys[0]` is the first key added, and the removals
    // below rely on `keys[2]` being the third.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].fingerprint, "SHA256:one");
    EXPECT_EQ(keys[0].type, "ssh-ed25519");
    EXPECT_EQ(keys[0].comment, "laptop");
    EXPECT_FALSE(keys[0].added.empty());

    int removed = 0;
    // A key can be named by its fingerprint or, as in the next removal, by its number from a
    // listing.
    ASSERT_TRUE(registry_remove_keys(r, "alice", "SHA256:two", removed, err)) << err;
    EXPECT_EQ(removed, 1);
    // This number comes from the listing made before the second key went, and it still names the
    // third key: numbers belong to keys and are not positions in the list.
    ASSERT_TRUE(registry_remove_keys(r, "alice", std::to_string(keys[2].number), removed, err));
    EXPECT_EQ(removed, 1);
    // Matching no key is a failure, not a success with a count of 0.
    EXPECT_FALSE(registry_remove_keys(r, "alice", "SHA256:two", removed, err));
    EXPECT_NE(err.find("no key SHA256:two"), std::string::npos) << err;
    // Bob's keys are Bob's: a number of Alice's is not his to remove.
    EXPECT_FALSE(registry_remove_keys(r, "bob", std::to_string(keys[0].number), removed, err));
    // Emptied first, so the size checked below counts this listing alone.
    keys.clear();
    ASSERT_TRUE(registry_list_keys(r, "alice", keys, err));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].fingerprint, "SHA256:one");

    ASSERT_TRUE(registry_add_key(r, "alice", key("AAAA4", "SHA256:four"), err));
    ASSERT_TRUE(registry_remove_keys(r, "alice", "", removed, err));
    // Two keys were left at this point, the first one and the one just added.
    EXPECT_EQ(removed, 2);
    // Now that no key is left, the same call fails instead of reporting 0 removed.
    EXPECT_FALSE(registry_remove_keys(r, "alice", "", removed, err));
    EXPECT_NE(err.find("has no keys"), std::string::npos) << err;
}

// A key logs in the user it was added to, and no other.
TEST_F(KeysFixture, AKeyLogsInItsOwnUserOnly) {
    std::string err;
    ASSERT_TRUE(registry_add_key(r, "alice", key("AAAAshared", "SHA256:s"), err));
    // A key may be added only once for a user, but two users can have the same one.
    ASSERT_TRUE(registry_add_key(r, "bob", key("AAAAshared", "SHA256:s"), err)) << err;
    ASSERT_TRUE(registry_add_key(r, "alice", key("AAAAalice", "SHA256:a"), err));
    UserRecord u;
    // The lookup takes the user name and the blob together, and returns 1 for a match and 0 for
    // none.
    ASSERT_EQ(registry_find_by_key(r, "alice", "AAAAalice", u), 1);
    EXPECT_EQ(u.id, alice.id);
    EXPECT_EQ(u.handle, "Alice");
    EXPECT_EQ(registry_find_by_key(r, "bob", "AAAAalice", u), 0);
    // The blob alone would fit both users here; the name decides which record comes back.
    ASSERT_EQ(registry_find_by_key(r, "Bob", "AAAAshared", u), 1);
    EXPECT_EQ(u.id, bob.id);
    EXPECT_EQ(registry_find_by_key(r, "carol", "AAAAshared", u), 0);
    // A removed user's keys log nobody in.
    ASSERT_TRUE(registry_remove(r, "alice", err));
    EXPECT_EQ(registry_find_by_key(r, "alice", "AAAAalice", u), 0);
    UserRecord again;
    // The name is taken again by a new user, who must not inherit the keys of the one removed.
    ASSERT_TRUE(registry_create(r, "Alice", "password3", again, err));
    EXPECT_EQ(registry_find_by_key(r, "alice", "AAAAalice", u), 0);
}
