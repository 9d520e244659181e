/*
 * Upgrades the registry's schema and keeps the public keys that belong to its users. The upgrade
 * must have run before the key functions, which need the table its first step creates. Adding,
 * listing and removing first turn the login name into an account number, then work on the rows of
 * that number alone; the login lookup instead joins users and keys in one query. Statements take
 * their values as bound parameters, so names and key text never become part of the SQL.
 */
#include "skyhost/registry/user_keys.h"

#include <sqlite3.h>

#include "skyhost/core/common.h"
#include "skyhost/registry/accounts.h"
#include "skyhost/registry/statement.h"

namespace skyhost {

namespace {

// The steps of the schema after the users table; step N brings
// user_version from N - 1 to N.
const char* const kSteps[kRegistrySchema] = {
    "CREATE TABLE IF NOT EXISTS user_keys ("
    " number INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " type TEXT NOT NULL,"
    " blob TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " comment TEXT NOT NULL DEFAULT '',"
    " added TEXT NOT NULL DEFAULT (datetime('now')),"
    " UNIQUE (user_id, blob));"
    "CREATE INDEX IF NOT EXISTS user_keys_blob ON user_keys (blob);",
    // 2: the member BBSes of a door-server hub (bbs_members.h).
    "CREATE TABLE IF NOT EXISTS bbs_members ("
    " tag TEXT PRIMARY KEY COLLATE NOCASE,"
    " secret TEXT,"
    " nodes INTEGER NOT NULL DEFAULT 0,"
    " added TEXT NOT NULL DEFAULT (datetime('now')));"
    "CREATE TABLE IF NOT EXISTS bbs_addresses ("
    " tag TEXT NOT NULL REFERENCES bbs_members(tag) ON DELETE CASCADE ON UPDATE CASCADE,"
    " address TEXT NOT NULL,"
    " UNIQUE (tag, address));",
    // 3: who holds each account number (accounts.h): the callers that BBSes
    // name in drop files, whether a user's number ever held their pilot,
    // and the bounds of a member's new accounts.
    "CREATE TABLE IF NOT EXISTS bbs_callers ("
    " bbs TEXT NOT NULL COLLATE NOCASE,"
    " record INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " account INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE ON UPDATE CASCADE,"
    " PRIMARY KEY (bbs, record, name));"
    "CREATE INDEX IF NOT EXISTS bbs_callers_account ON bbs_callers (account);"
    "ALTER TABLE users ADD COLUMN enlisted INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE bbs_members ADD COLUMN accounts INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE bbs_members ADD COLUMN accounts_per_hour INTEGER NOT NULL DEFAULT 0;",
};

// Returns -1 when the version cannot be read, which keeps a failure apart from version 0, a
// registry with users alone.
int schema_version(Registry& r) {
    Statement q(r.db, "PRAGMA user_version");
    return q.step() == SQLITE_ROW ? sqlite3_column_int(q.s, 0) : -1;
}

// The user's id; 0 when there is no such user, -1 on a database error.
int64_t user_id(Registry& r, const std::string& name) {
    Statement q(r.db, "SELECT id FROM users WHERE name = ?1");
    q.bind(1, name);
    int rc = q.step();
    if (rc == SQLITE_ROW) return sqlite3_column_int64(q.s, 0);
    return rc == SQLITE_DONE ? 0 : -1;
}

// Sets `err` for both ways to fail, -1 and 0, so callers only test for id <= 0 and return.
int64_t known_user(Registry& r, const std::string& name, std::string& err) {
    int64_t id = user_id(r, name);
    if (id < 0) err = std::string("The user registry cannot be read: ") + sqlite3_errmsg(r.db);
    if (id == 0) err = "There is no user named " + name + ".";
    return id;
}

}  // namespace

int registry_upgrade(Registry& r, std::string& err) {
    if (schema_version(r) == kRegistrySchema) return 1;  // every open but the first
    // IMMEDIATE takes the write lock at the start, so two processes that open an old registry
    // together cannot both run the steps.
    if (sqlite3_exec(r.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        err = "cannot upgrade the user registry " + r.path + ": " + sqlite3_errmsg(r.db);
        return 0;
    }
    // Read again under the lock, since another process may have finished the upgrade after the
    // first look. Going by the earlier number would repeat its steps, and the ALTER TABLE lines of
    // step 3 fail on a column that exists.
    int version = schema_version(r);
    int ok = version >= 0;
    // The version is also the index of the next step: at version 1, kSteps[1] and kSteps[2] run,
    // which are steps 2 and 3. A version above kRegistrySchema runs none, and the registry opens
    // as it is.
    for (int step = version; ok && step < kRegistrySchema; step++) {
        char* msg = nullptr;
        ok = sqlite3_exec(r.db, kSteps[step], nullptr, nullptr, &msg) == SQLITE_OK;
        if (!ok) err = "cannot upgrade the user registry " + r.path + ": " + (msg ? msg : "error");
        sqlite3_free(msg);
    }
    // The new version is written inside the same transaction as the steps, so a rollback undoes
    // both. The condition keeps a newer registry's number from being lowered.
    if (ok && version < kRegistrySchema) {
        std::string set = "PRAGMA user_version = " + std::to_string(kRegistrySchema);
        ok = sqlite3_exec(r.db, set.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!ok && err.empty()) err = "cannot read the schema of the user registry " + r.path;
    sqlite3_exec(r.db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

// Only the type, blob, fingerprint and comment of `key` are stored; its `number` and `added` are
// ignored, as the database assigns both.
int registry_add_key(Registry& r, const std::string& name, const UserKey& key, std::string& err) {
    int64_t id = known_user(r, name, err);
    if (id <= 0) return 0;
    Statement q(r.db,
                "INSERT INTO user_keys (user_id, type, blob, fingerprint, comment)"
                " VALUES (?1, ?2, ?3, ?4, ?5)");
    q.bind(1, id);
    q.bind(2, key.type);
    q.bind(3, key.blob);
    q.bind(4, key.fingerprint);
    q.bind(5, key.comment);
    int rc = q.step();
    if (rc == SQLITE_DONE) return 1;
    // UNIQUE (user_id, blob) refuses a second copy for the same user, while another user may hold
    // the same blob.
    if (rc == SQLITE_CONSTRAINT)
        err = name + " has the key " + key.fingerprint + " already.";
    else
        err = std::string("The key could not be added: ") + sqlite3_errmsg(r.db);
    return 0;
}

// Appends to `keys` without clearing it. Key numbers are AUTOINCREMENT and never reused, so
// ordering by number gives the order of adding.
int registry_list_keys(Registry& r, const std::string& name, std::vector<UserKey>& keys,
                       std::string& err) {
    int64_t id = known_user(r, name, err);
    if (id <= 0) return 0;
    Statement q(r.db,
                "SELECT number, type, blob, fingerprint, comment, added FROM user_keys"
                " WHERE user_id = ?1 ORDER BY number");
    q.bind(1, id);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        UserKey k;
        k.number = sqlite3_column_int64(q.s, 0);
        k.type = q.text(1);
        k.blob = q.text(2);
        k.fingerprint = q.text(3);
        k.comment = q.text(4);
        k.added = q.text(5);
        keys.push_back(k);
    }
    // The loop ends on an error as well as on the last row. Rows read before an error stay in
    // `keys`, so the list is whole only when the result is 1.
    if (rc != SQLITE_DONE) err = std::string("The keys cannot be read: ") + sqlite3_errmsg(r.db);
    return rc == SQLITE_DONE;
}

int registry_remove_keys(Registry& r, const std::string& name, const std::string& which,
                         int& removed, std::string& err) {
    removed = 0;
    int64_t id = known_user(r, name, err);
    if (id <= 0) return 0;
    long long number = 0;
    bool by_number = parse_int(which, number);
    // Each form of the DELETE also tests user_id, so giving the number of another user's key
    // removes nothing. Text that parse_int accepts is taken as a key number, other text as a
    // fingerprint, which must match exactly.
    Statement q(r.db, which.empty() ? "DELETE FROM user_keys WHERE user_id = ?1"
                      : by_number
                          ? "DELETE FROM user_keys WHERE user_id = ?1 AND number = ?2"
                          : "DELETE FROM user_keys WHERE user_id = ?1 AND fingerprint = ?2");
    q.bind(1, id);
    if (by_number)
        q.bind(2, static_cast<int64_t>(number));
    else if (!which.empty())
        q.bind(2, which);
    if (q.step() != SQLITE_DONE) {
        err = std::string("The keys could not be removed: ") + sqlite3_errmsg(r.db);
        return 0;
    }
    removed = sqlite3_changes(r.db);
    // Deleting no rows is a success to SQLite but a failure here, so the caller hears of a
    // mistyped key or a user without keys.
    if (removed == 0)
        err = which.empty() ? name + " has no keys." : name + " has no key " + which + ".";
    return removed > 0;
}

// Both name and blob must match, because one blob may be stored for several users and does not
// tell by itself who is logging in.
int registry_find_by_key(Registry& r, const std::string& name, const std::string& blob,
                         UserRecord& user) {
    Statement q(r.db,
                "SELECT 1 FROM user_keys k JOIN users u ON u.id = k.user_id"
                " WHERE u.name = ?1 AND k.blob = ?2");
    q.bind(1, name);
    q.bind(2, blob);
    int rc = q.step();
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    std::string err;
    int found = registry_find(r, name, user);
    // A user removed between the two queries gives 0 from registry_find. A number that cannot be
    // made ready turns a match into -1, and `user` is then already filled, so callers must go by
    // the result.
    return found == 1 && !registry_ready(r, user, err) ? -1 : found;
}

}  // namespace skyhost
