#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "skyhost/registry/registry.h"
#include "skyhost/registry/statement.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

namespace {

struct RegistryFixture : ::testing::Test {
    skyhost::testing::ScratchDir dir;
    Registry r;
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(registry_open(r, dir.file("skyhost.db"), err)) << err;
    }
    void TearDown() override {
        registry_set_clock(nullptr);
        registry_close(r);
    }
};

}  // namespace

TEST_F(RegistryFixture, NamesAreUniqueWithoutRegardToCase) {
    UserRecord a, b;
    std::string err;
    ASSERT_TRUE(registry_create(r, "Alice", "secret1", a, err)) << err;
    EXPECT_EQ(a.id, 1);
    // The password differs from the first one, so the name alone is what clashes.
    EXPECT_FALSE(registry_create(r, "ALICE", "secret2", b, err));
    EXPECT_NE(err.find("taken"), std::string::npos);
    ASSERT_EQ(registry_find(r, "aLiCe", b), 1);
    EXPECT_EQ(b.id, a.id);
    EXPECT_TRUE(b.has_password);
    EXPECT_EQ(registry_find(r, "Bob", b), 0);
}

TEST_F(RegistryFixture, PasswordsAreStoredAsHashesAndChecked) {
    UserRecord u;
    std::string err;
    ASSERT_TRUE(registry_create(r, "Bob", "hunter22", u, err));
    EXPECT_TRUE(registry_check_password(r, "bob", "hunter22", u));
    EXPECT_FALSE(registry_check_password(r, "bob", "hunter23", u));
    EXPECT_FALSE(registry_check_password(r, "nobody", "hunter22", u));
    // The database holds the hash, never the password.
    sqlite3* db = nullptr;
    // A second connection reads the file behind the registry's back. It is closed again before the
    // registry writes the new password, so no open read can stand in the way.
    ASSERT_EQ(sqlite3_open(dir.file("skyhost.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT password FROM users", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied first.
    std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(stored.find("hunter22"), std::string::npos);
    // rfind with position 0 looks only at the start: the stored text must begin with the Argon2id
    // mark.
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u);
    ASSERT_TRUE(registry_set_password(r, "BOB", "changed99", err));
    EXPECT_TRUE(registry_check_password(r, "bob", "changed99", u));
    EXPECT_FALSE(registry_check_password(r, "bob", "hunter22", u));
}

TEST_F(RegistryFixture, LocalUsersHaveNoPasswordAndCannotLogInWithOne) {
    UserRecord u;
    std::string err;
    ASSERT_TRUE(registry_create(r, "carol", "", u, err));
    EXPECT_FALSE(u.has_password);
    // An empty password must not match the missing one, although both look like an empty string.
    EXPECT_FALSE(registry_check_password(r, "carol", "", u));
    EXPECT_FALSE(registry_check_password(r, "carol", "anything", u));
}

// Renaming a login keeps the handle and the account, so the pilot stays.
TEST_F(RegistryFixture, RenameKeepsHandleAndAccount) {
    UserRecord u, v;
    std::string err;
    ASSERT_TRUE(registry_create(r, "Dave", "password1", u, err));
    ASSERT_TRUE(registry_create(r, "Erin", "password1", v, err));
    ASSERT_TRUE(registry_rename(r, "dave", "David", err)) << err;
    ASSERT_EQ(registry_find(r, "david", v), 1);
    EXPECT_EQ(v.id, u.id);
    EXPECT_EQ(v.handle, "Dave");
    // The handle is still Dave, yet the lookup finds nobody: it goes by the login name, not by the
    // handle.
    EXPECT_EQ(registry_find(r, "Dave", v), 0);
    EXPECT_FALSE(registry_rename(r, "David", "erin", err));  // taken by a name
    UserRecord w;
    EXPECT_FALSE(registry_create(r, "dave", "password1", w, err));  // taken by a handle
    EXPECT_FALSE(registry_rename(r, "nobody", "Zed", err));
    EXPECT_TRUE(registry_rename(r, "David", "DAVID", err));  // a change of case only
}

// The lowest free number: a removed user's number is free again (its
// pilot's file is gone here: accounts_test has the numbers with files).
TEST_F(RegistryFixture, RemovedAccountNumbersAreGivenAgain) {
    UserRecord a, b, c;
    std::string err;
    ASSERT_TRUE(registry_create(r, "Frank", "", a, err));
    ASSERT_TRUE(registry_create(r, "Grace", "", b, err));
    ASSERT_TRUE(registry_remove(r, "frank", err));
    EXPECT_FALSE(registry_remove(r, "frank", err));
    ASSERT_TRUE(registry_create(r, "Heidi", "", c, err));
    EXPECT_EQ(c.id, a.id);
}

// Numbers are pilot numbers, 1 to 32767: with every one held the registry
// is full, and it is not for ever: a number freed is given again.
TEST_F(RegistryFixture, AccountNumbersStayWithinPilotNumbers) {
    ASSERT_EQ(sqlite3_exec(r.db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           " WHERE i < 32767) INSERT INTO users (id, name, handle)"
                           " SELECT i, 'u' || i, 'u' || i FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    UserRecord u;
    std::string err;
    EXPECT_FALSE(registry_create(r, "TooMany", "", u, err));
    EXPECT_NE(err.find("full"), std::string::npos) << err;
    ASSERT_TRUE(registry_remove(r, "u20000", err)) << err;
    ASSERT_TRUE(registry_create(r, "NowThere", "", u, err)) << err;
    EXPECT_EQ(u.id, 20000);
}

// Callers of several processes that open a registry not made yet, all at
// once (door32 of two nodes, or beside serve): every one of them sets it up
// or finds it set up, and gets a number of its own.
TEST(SkyhostRegistryOpen, ANewRegistryOpenedByManyAtOnce) {
    for (int round = 0; round < 10; round++) {
        skyhost::testing::ScratchDir dir;
        std::vector<std::thread> openers;
        std::vector<int64_t> ids(8, 0);
        std::vector<std::string> errors(ids.size());
        for (size_t i = 0; i < ids.size(); i++)
            openers.emplace_back([&, i] {
                Registry r;
                UserRecord u;
                if (registry_open(r, dir.file("skyhost.db"), errors[i]) &&
                    registry_create(r, "user" + std::to_string(i), "", u, errors[i]))
                    ids[i] = u.id;
                registry_close(r);
            });
        for (std::thread& t : openers)
            t.join();
        std::sort(ids.begin(), ids.end());
        for (size_t i = 0; i < ids.size(); i++)
            EXPECT_EQ(ids[i], static_cast<int64_t>(i + 1)) << errors[i];
    }
}

TEST_F(RegistryFixture, CharsetAndListing) {
    UserRecord a, b;
    std::string err;
    ASSERT_TRUE(registry_create(r, "Gina", "", a, err));
    ASSERT_TRUE(registry_create(r, "Hank", "password1", b, err));
    ASSERT_TRUE(registry_set_charset(r, a.id, "utf8"));
    std::vector<UserRecord> all;
    ASSERT_TRUE(registry_list(r, all));
    ASSERT_EQ(all.size(), 2u);
    // The checks go by position: Gina comes before Hank both by creation and by alphabet.
    EXPECT_EQ(all[0].name, "Gina");
    EXPECT_EQ(all[0].charset, "utf8");
    EXPECT_FALSE(all[0].has_password);
    EXPECT_TRUE(all[1].has_password);
}

// The stamps come from a 64-bit clock: past the end of a 32-bit time_t
// (2038-01-19 03:14:07 UTC) they read as before it, on every system. The
// system's clock itself is the registry's unless a test sets another.
TEST_F(RegistryFixture, StampsPastJanuary2038) {
    static int64_t now_ms = 0;
    struct Case {
        int64_t ms;
        const char* stamp;
    };
    const Case cases[] = {
        {2147483647000, "2038-01-19 03:14:07"},
        {2147483648000, "2038-01-19 03:14:08"},
        {4294967296000, "2106-02-07 06:28:16"},
    };
    std::string err;
    int n = 0;
    for (const Case& c : cases) {
        now_ms = c.ms;
        registry_set_clock([] { return now_ms; });
        UserRecord u, found;
        std::string name = "Pilot" + std::to_string(n++);
        ASSERT_TRUE(registry_create(r, name, "", u, err)) << err;
        ASSERT_TRUE(registry_touch_login(r, u.id));
        ASSERT_EQ(registry_find(r, name, found), 1);
        EXPECT_EQ(found.created, c.stamp);
        EXPECT_EQ(found.last_login, c.stamp);
    }
    registry_set_clock(nullptr);
    Statement st(r.db, "SELECT strftime('%s', 'now')");
    ASSERT_EQ(st.step(), SQLITE_ROW);
    EXPECT_NEAR(static_cast<double>(sqlite3_column_int64(st.s, 0)),
                static_cast<double>(time(nullptr)), 2.0);
}

TEST(SkyhostNames, RulesForNamesAndPasswords) {
    EXPECT_EQ(name_problem("Red Baron"), "");
    EXPECT_EQ(name_problem("o'Hara-2_x."), "");
    for (const char* bad : {"", " lead", "trail ", "semi;colon", "new", "NEW",
                            "0123456789012345678901234567890x", "[XA]Goose", "[x"})
        EXPECT_NE(name_problem(bad), "") << bad;
    EXPECT_EQ(name_problem("[XA]Goose"),
              "Names that begin with [ belong to the callers of member BBSes.");
    // The same word is refused by name_problem above, in either case, so the two functions differ
    // on reserved names.
    EXPECT_EQ(name_text_problem("New"), "") << "a BBS's caller may be called New";
    EXPECT_NE(password_problem("short"), "");
    EXPECT_EQ(password_problem("long enough"), "");
    EXPECT_NE(password_problem(std::string(129, 'x')), "");
}
