// Who holds each account number of a game directory: the registry's
// numbers beside the account files that lie there, the callers that BBSes
// name in drop files, a number that holds someone else's pilot, the
// schema step that brings an older registry there with every number kept,
// a member BBS's bounds of new accounts, and the accounts that never
// enlisted a pilot.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "skyhost/registry/accounts.h"
#include "skyhost/registry/bbs_members.h"
#include "skyhost/registry/registry.h"
#include "skyhost/registry/user_keys.h"
#include "tests/scripted_host.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

namespace {

// A game directory with its registry beside USERS.
struct AccountsFixture : ::testing::Test {
    TempGameDir dir;
    Registry r;
    std::string err;
    void SetUp() override { ASSERT_TRUE(registry_open(r, dir.file("skyhost.db"), err)) << err; }
    void TearDown() override { registry_close(r); }

    // The pilot that the caller known by `handle` enlisted under `number`.
    void pilot_at(int number, const char* handle) {
        write_account(dir, make_pilot(static_cast<int16_t>(number), "Ace", handle));
    }
    std::string handle_at(int number) {
        PilotRecord p = read_account(dir, number);
        char handle[kHostHandleWidth + 1];
        field_text(p.host_handle, kHostHandleWidth, handle);
        return handle;
    }
    int64_t caller(const std::string& bbs, long long record, const std::string& name) {
        BbsCaller c;
        c.bbs = bbs;
        c.record = record;
        c.name = name;
        UserRecord u;
        EXPECT_TRUE(registry_bbs_caller(r, c, u, err)) << err;
        EXPECT_EQ(u.handle, name);
        return u.id;
    }
    UserRecord user(const std::string& name, const std::string& password = "") {
        UserRecord u;
        EXPECT_TRUE(registry_create(r, name, password, u, err)) << err;
        return u;
    }
};

}  // namespace

// Whose pilot lies under a number, as the door decides it: the handle
// saved at enlistment against the caller's, ASCII case folded, whole.
TEST_F(AccountsFixture, TheHolderOfANumberIsWhoseHandleTheFileKeeps) {
    pilot_at(7, "Red Baron");
    std::string users = users_folder(dir.path());
    EXPECT_EQ(account_holder(users, 7, "RED BARON"), Holder::caller);
    EXPECT_EQ(account_holder(users, 7, "Red"), Holder::someone_else);
    EXPECT_EQ(account_holder(users, 7, "Red Baron2"), Holder::someone_else);
    EXPECT_EQ(account_holder(users, 8, "Red Baron"), Holder::nobody);
    dir.write("USERS/00000009.ACC", std::string(20, 'x'));  // a short file: no handle
    EXPECT_EQ(account_holder(users, 9, "Red Baron"), Holder::someone_else);
}

// A number is free when no row holds it and no account file lies under it:
// sign-ups pass over the pilots a BBS made, and a removed user's number
// comes back once its pilot is gone.
TEST_F(AccountsFixture, NumbersPassOverAccountFilesUntilTheyAreGone) {
    pilot_at(1, "Kestrel");
    pilot_at(3, "Tomcat");
    EXPECT_EQ(user("alice").id, 2);
    EXPECT_EQ(user("bob").id, 4);
    pilot_at(4, "bob");
    ASSERT_TRUE(registry_remove(r, "bob", err));
    EXPECT_EQ(user("carol").id, 5) << "bob's pilot still lies under 4";
    std::filesystem::remove(dir.file(account_name(4)));
    EXPECT_EQ(user("dave").id, 4);
}

// Callers of a BBS, each known by its BBS, record and name: the table of
// what a directory holds before their first arrival, what they get, and
// that no file is ever given to another person.
TEST_F(AccountsFixture, ACallerOfABbsGetsTheRecordWhenItIsFreeOrTheirOwn) {
    pilot_at(12, "Tomcat");  // made under the BBS's numbers before there was a registry
    pilot_at(21, "Ann");     // the user of record 21, since deleted at the BBS
    UserRecord alice = user("alice", "password1");  // a sign-up of serve: number 1
    pilot_at(static_cast<int>(alice.id), "alice");
    struct Case {
        const char* why;
        const char* bbs;
        long long record;
        const char* name;
        int64_t account;
    } cases[] = {
        {"the record, free", "BBS", 5, "Ace", 5},
        {"the same caller again, any case", "BBS", 5, "ACE", 5},
        {"the record holds the caller's own pilot", "BBS", 12, "tomcat", 12},
        {"a reused record: a new pilot elsewhere", "BBS", 21, "Zed", 2},
        {"the record is a registry user's", "BBS", 1, "Bob", 3},
        {"another BBS, the same record and name", "XB", 5, "Ace", 4},
        {"a record past the pilot numbers", "BBS", 40000, "Big", 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(caller(c.bbs, c.record, c.name), c.account) << c.why;
    EXPECT_EQ(handle_at(21), "Ann") << "the old pilot is left for skypack";
    EXPECT_EQ(handle_at(1), "alice");
    UserRecord u;
    ASSERT_EQ(registry_find(r, "{BBS#5}Ace", u), 1);
    EXPECT_EQ(u.id, 5);
    EXPECT_FALSE(registry_set_password(r, "{BBS#5}Ace", "password1", err));
    EXPECT_FALSE(registry_check_password(r, "{BBS#5}Ace", "", u));
}

// A caller whose drop file names no record (DORINFOn.DEF): an older
// skyhost made them a user of their name, whose pilot stays theirs; a
// pilot of theirs under a number nobody holds is found; a user of that
// name with a password is someone else.
TEST_F(AccountsFixture, ACallerWithoutARecordKeepsTheirPilot) {
    UserRecord blaze = user("Blaze");
    pilot_at(static_cast<int>(blaze.id), "Blaze");
    UserRecord sam = user("Sam", "password1");
    pilot_at(30, "Nova");
    EXPECT_EQ(caller("BBS", -1, "BLAZE"), blaze.id);
    EXPECT_EQ(caller("XB", -1, "Blaze"), 3) << "the earlier user is the first BBS's now";
    EXPECT_EQ(caller("BBS", -1, "Nova"), 30);
    EXPECT_NE(caller("BBS", -1, "Sam"), sam.id);
}

// A directory shared before there was one authority: a sign-up's number
// holds the pilot a BBS's caller enlisted over it. Before the user's door
// starts the user moves to a free number with its keys, the other pilot
// stays, and the BBS's caller then gets their own number back.
TEST_F(AccountsFixture, AUserWhoseNumberHoldsAnotherPilotMoves) {
    UserRecord bob = user("bob", "password1");
    UserKey k;
    k.type = "ssh-ed25519";
    k.blob = "AAAA";
    k.fingerprint = "SHA256:k";
    ASSERT_TRUE(registry_add_key(r, "bob", k, err)) << err;
    pilot_at(static_cast<int>(bob.id), "Kestrel");
    UserRecord in;
    ASSERT_TRUE(registry_check_password(r, "bob", "password1", in));
    EXPECT_EQ(in.id, 2);
    EXPECT_EQ(registry_find_by_key(r, "bob", "AAAA", in), 1);
    EXPECT_EQ(in.id, 2);
    EXPECT_EQ(handle_at(static_cast<int>(bob.id)), "Kestrel");
    EXPECT_EQ(caller("BBS", bob.id, "Kestrel"), bob.id);
}

// An older registry (the members' step, 2) with numbers a BBS and sign-ups
// gave out: every user keeps its number, its key and its member; the new
// tables are there, and the next number is the lowest free one.
TEST(SkyhostRegistryUpgrade, RegistryOfTheMembersKeepsEveryNumber) {
    TempGameDir dir;
    std::string path = dir.file("skyhost.db"), err;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string step2 =
        std::string(skyhost::testing::kUsersTableOfStep0) +
        "CREATE TABLE user_keys (number INTEGER PRIMARY KEY AUTOINCREMENT,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " type TEXT NOT NULL, blob TEXT NOT NULL, fingerprint TEXT NOT NULL,"
        " comment TEXT NOT NULL DEFAULT '', added TEXT NOT NULL DEFAULT (datetime('now')),"
        " UNIQUE (user_id, blob));"
        "CREATE TABLE bbs_members (tag TEXT PRIMARY KEY COLLATE NOCASE, secret TEXT,"
        " nodes INTEGER NOT NULL DEFAULT 0, added TEXT NOT NULL DEFAULT (datetime('now')));"
        "CREATE TABLE bbs_addresses (tag TEXT NOT NULL REFERENCES bbs_members(tag)"
        " ON DELETE CASCADE ON UPDATE CASCADE, address TEXT NOT NULL, UNIQUE (tag, address));"
        "INSERT INTO users (id, name, handle) VALUES (2, 'Two', 'Two'), (9, '[XA]Goose',"
        " '[XA]Goose'), (300, 'Old', 'Old');"
        "INSERT INTO user_keys (user_id, type, blob, fingerprint)"
        " VALUES (300, 'ssh-ed25519', 'AAAA', 'SHA256:x');"
        "INSERT INTO bbs_members (tag, nodes) VALUES ('XA', 4);"
        "INSERT INTO bbs_addresses VALUES ('XA', '192.0.2.7');"
        "PRAGMA user_version = 2;";
    ASSERT_EQ(sqlite3_exec(db, step2.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    write_account(dir, make_pilot(1, "Ace", "Kestrel"));  // a BBS's pilot of record 1

    Registry r;
    ASSERT_TRUE(registry_open(r, path, err)) << err;
    UserRecord u;
    for (auto [name, id] :
         {std::pair<const char*, int64_t>{"Two", 2}, {"[XA]Goose", 9}, {"Old", 300}}) {
        ASSERT_EQ(registry_find(r, name, u), 1) << name;
        EXPECT_EQ(u.id, id) << name;
    }
    EXPECT_EQ(registry_find_by_key(r, "Old", "AAAA", u), 1);
    std::vector<BbsMember> members;
    ASSERT_TRUE(registry_list_members(r, members, err)) << err;
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].nodes, 4);
    EXPECT_EQ(members[0].accounts, 0);
    ASSERT_TRUE(registry_create(r, "Fresh", "", u, err)) << err;
    EXPECT_EQ(u.id, 3);
    BbsCaller c;
    c.record = 1;
    c.name = "Kestrel";
    ASSERT_TRUE(registry_bbs_caller(r, c, u, err)) << err;
    EXPECT_EQ(u.id, 1);
    registry_close(r);
}

// A member's new names are bounded: at most its accounts in all and its
// new ones in an hour; a name it has already passes whatever the bounds.
TEST_F(AccountsFixture, AMembersNewNamesAreBounded) {
    BbsMember m;
    m.tag = "XA";
    m.from = {"192.0.2.7"};
    m.accounts = 3;
    ASSERT_TRUE(registry_add_member(r, m, "", err)) << err;
    m.tag = "XB";
    m.accounts = 0;
    m.accounts_per_hour = 2;
    ASSERT_TRUE(registry_add_member(r, m, "", err)) << err;
    UserRecord u;
    for (const char* name : {"One", "Two", "Three"})
        EXPECT_EQ(registry_member_user(r, "XA", name, u, err), 1) << err;
    EXPECT_EQ(registry_member_user(r, "XA", "Four", u, err), 0);
    EXPECT_NE(err.find("its 3 accounts"), std::string::npos) << err;
    EXPECT_EQ(registry_member_user(r, "XA", "two", u, err), 1) << "a caller it has";
    EXPECT_EQ(registry_member_user(r, "XB", "One", u, err), 1);
    EXPECT_EQ(registry_member_user(r, "XB", "Two", u, err), 1);
    EXPECT_EQ(registry_member_user(r, "XB", "Three", u, err), 0);
    EXPECT_NE(err.find("of the hour"), std::string::npos) << err;
    sqlite3_exec(r.db, "UPDATE users SET created = datetime('now', '-2 hours')", nullptr, nullptr,
                 nullptr);
    EXPECT_EQ(registry_member_user(r, "XB", "Three", u, err), 1) << "an hour later";
    EXPECT_EQ(member_accounts(r, "XB"), 3);
    EXPECT_EQ(registry_create(r, "telnet", "password1", u, err), 1) << "other callers sign up";
}

// Accounts that never enlisted a pilot, made DAYS days ago or more, go;
// one whose pilot lies under its number, one that is on line and one too
// young stay, and the numbers freed are given again.
TEST_F(AccountsFixture, AccountsThatNeverEnlistedArePruned) {
    UserRecord played = user("played"), idle = user("idle"), on = user("online");
    UserRecord young = user("young");
    pilot_at(static_cast<int>(played.id), "played");
    sqlite3_exec(r.db,
                 "UPDATE users SET created = datetime('now', '-10 days') WHERE name <> 'young'",
                 nullptr, nullptr, nullptr);
    std::vector<UserRecord> removed;
    auto on_line = [](const UserRecord& u) { return u.name == "online"; };
    ASSERT_TRUE(registry_prune_unplayed(r, 7, on_line, removed, err)) << err;
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].name, "idle");
    UserRecord u;
    for (const char* name : {"played", "online", "young"})
        EXPECT_EQ(registry_find(r, name, u), 1) << name;
    EXPECT_EQ(user("next").id, idle.id);
    // The played account has been seen with its pilot: it stays even once
    // skypack has aged the pilot out.
    std::filesystem::remove(dir.file(account_name(static_cast<int>(played.id))));
    removed.clear();
    ASSERT_TRUE(registry_prune_unplayed(r, 0, on_line, removed, err)) << err;
    std::vector<std::string> names;
    for (const UserRecord& x : removed)
        names.push_back(x.name);
    EXPECT_EQ(names, (std::vector<std::string>{"next", "young"}));
    EXPECT_EQ(registry_find(r, "played", u), 1);
}
