/*
 * Keeps the user accounts in a SQLite database: opening and copying it, the rules for names, and
 * creating, finding, changing and checking users. registry_open has to succeed before the
 * functions that take a Registry are used, since they share its r.db. New accounts, whether made
 * directly or for a member's caller, go through insert_user, which checks the name and takes a
 * number under one write lock. Password work goes through registry_hash and registry_matches,
 * which use the separate hasher process when the Registry has one.
 */
#include "skyhost/registry/registry.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/registry/accounts.h"
#include "skyhost/registry/bbs_members.h"
#include "skyhost/registry/hasher.h"
#include "skyhost/registry/statement.h"
#include "skyhost/registry/user_keys.h"

namespace skyhost {

namespace {

// Besides being SQLite's own lock wait, this bounds the retry loops below. They add up only their
// pauses, so 5000 ms in steps of 20 ms means at most 250 tries, and the real time can be longer.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kSetUpRetryMs = 20;

// IF NOT EXISTS leaves an existing table as it is, so editing this text changes new registries
// only. NOCASE makes names and handles that differ only in ASCII letter case collide.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " handle TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " password TEXT,"
    " charset TEXT NOT NULL DEFAULT '',"
    " created TEXT NOT NULL DEFAULT (datetime('now')),"
    " last_login TEXT NOT NULL DEFAULT '');";

// The order is fixed by read_user, which reads columns 0 to 6 by position. The password appears
// only as a yes or no, so the hash does not travel in a UserRecord.
const char* kUserColumns = "id, name, handle, password IS NOT NULL, charset, created, last_login";

void read_user(Statement& st, UserRecord& u) {
    u.id = sqlite3_column_int64(st.s, 0);
    u.name = st.text(1);
    u.handle = st.text(2);
    u.has_password = sqlite3_column_int(st.s, 3) != 0;
    u.charset = st.text(4);
    u.created = st.text(5);
    u.last_login = st.text(6);
}

// 1 when another user's name or handle equals `name` (case ignored),
// `except` being the id of the user being renamed.
int name_taken(Registry& r, const std::string& name, int64_t except) {
    // The UNIQUE columns cannot catch a name that equals another user's handle, so both are
    // compared here. Ids start at 1, so an `except` of 0 leaves nobody out.
    Statement st(r.db, "SELECT id FROM users WHERE (name = ?1 OR handle = ?1) AND id <> ?2");
    st.bind(1, name);
    st.bind(2, except);
    return st.step() == SQLITE_ROW;
}

int64_t system_clock_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Atomic because the clock may be replaced while another thread is inside SQLite asking for the
// time.
std::atomic<RegistryClock> registry_clock{system_clock_ms};

// SQLite's time: milliseconds since noon of 24 November 4714 BC.
constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000;

// At Unix time 0 this gives 210866760000000 ms, which current_time_days turns into Julian day
// 2440587.5, midnight at the start of 1 January 1970.
int current_time_ms(sqlite3_vfs*, sqlite3_int64* now) {
    *now = kUnixEpochJulianMs + registry_clock.load()();
    return SQLITE_OK;
}

int current_time_days(sqlite3_vfs* vfs, double* now) {
    sqlite3_int64 ms = 0;
    current_time_ms(vfs, &ms);
    *now = static_cast<double>(ms) / 86400000.0;
    return SQLITE_OK;
}

// The default VFS again, with the registry's clock: registered once, as
// the default, before the first database is opened.
void use_registry_clock() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Static because SQLite keeps the pointer after registration. The copy needs a name of its
        // own to stand beside the base VFS, whose file functions it goes on using. A base older
        // than version 2 has no xCurrentTimeInt64 to replace and is left alone.
        static sqlite3_vfs vfs;
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr || base->iVersion < 2) return;
        vfs = *base;
        vfs.zName = "skyhost-clock";
        vfs.xCurrentTime = current_time_days;
        vfs.xCurrentTimeInt64 = current_time_ms;
        sqlite3_vfs_register(&vfs, 1);
    });
}

// The journal, foreign keys (a removed user's public keys go with the
// user) and the users' table. Two processes that set up a new registry at
// once (a BBS's door32 beside serve) can find each other's lock where
// SQLite does not wait for it: the set-up is tried again for as long as
// the busy timeout. 1 when done; else `err` says why.
int set_up(Registry& r, std::string& err) {
    char* msg = nullptr;
    int rc = SQLITE_BUSY;
    for (int64_t waited = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited < kBusyTimeoutMs;
         waited += kSetUpRetryMs) {
        if (waited > 0) usleep(kSetUpRetryMs * 1000);
        // Drops the message of the previous try, which would leak otherwise; on the first round it
        // is null and nothing happens.
        sqlite3_free(msg);
        msg = nullptr;
        // The WAL mode stays with the file, but foreign_keys belongs to the connection, so it has
        // to be set at every open.
        rc = sqlite3_exec(r.db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr,
                          nullptr, &msg);
        if (rc == SQLITE_OK) rc = sqlite3_exec(r.db, kSchema, nullptr, nullptr, &msg);
    }
    if (rc != SQLITE_OK)
        err = "cannot set up the user registry " + r.path + ": " + (msg ? msg : "error");
    sqlite3_free(msg);
    return rc == SQLITE_OK;
}

}  // namespace

void registry_set_clock(RegistryClock clock) {
    // A null clock brings the system clock back; null itself must never be stored, as
    // current_time_ms calls whatever is here.
    registry_clock.store(clock != nullptr ? clock : system_clock_ms);
}

std::string registry_path_for(const std::string& tables_path) {
    return dir_of(tables_path) + "/skyhost.db";
}

int registry_open(Registry& r, const std::string& path, std::string& err) {
    if (sodium_init() < 0) {
        err = "libsodium cannot be initialised";
        return 0;
    }
    // Created without read rights for others: the file holds password hashes.
    // Only a file that is not there yet is opened here: closing a
    // descriptor of a database that SQLite has open in this process drops
    // that process's locks on it, and another process would then write
    // over a transaction in progress.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd >= 0) close(fd);
    r.path = path;
    use_registry_clock();
    // SQLite usually returns a handle even when the open fails, and it must still be closed; it is
    // null only when there was no memory for one.
    if (sqlite3_open_v2(path.c_str(), &r.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        err = "cannot open the user registry " + path + ": " +
              (r.db ? sqlite3_errmsg(r.db) : "out of memory");
        registry_close(r);
        return 0;
    }
    // Set before set_up, so that the first statements already wait for another process's lock.
    sqlite3_busy_timeout(r.db, kBusyTimeoutMs);
    if (!set_up(r, err) || !registry_upgrade(r, err)) {
        registry_close(r);
        return 0;
    }
    // A folder given by registry_open_for is kept; only a Registry without one takes the folder
    // beside the database.
    if (r.users_dir.empty()) r.users_dir = users_folder(dir_of(path));
    return 1;
}

int registry_open_for(Registry& r, const std::string& path, const std::string& game_dir,
                      std::string& err) {
    r.users_dir = users_folder(game_dir);
    return registry_open(r, path, err);
}

void registry_close(Registry& r) {
    // Statements on this database must be finished with first: sqlite3_close refuses while one is
    // open. Clearing the pointer makes a second call harmless.
    if (r.db) sqlite3_close(r.db);
    r.db = nullptr;
}

// Copies through SQLite's backup interface on two connections of its own, so a registry in use can
// be copied without a Registry object and without missing pages that still lie in the WAL.
int registry_backup(const std::string& path, const std::string& dest, int64_t& users,
                    std::string& err) {
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc =
            sqlite3_open_v2(dest.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(from, kBusyTimeoutMs);
        sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
        // When the backup cannot be started, SQLite leaves the reason in the destination
        // connection.
        rc = b == nullptr ? sqlite3_errcode(to) : SQLITE_OK;
        for (int64_t waited = 0; b != nullptr && waited < kBusyTimeoutMs; waited += kSetUpRetryMs) {
            rc = sqlite3_backup_step(b, -1);  // every page, in one read transaction
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
            sqlite3_sleep(kSetUpRetryMs);
        }
        // The result of finish matters only after a complete copy; otherwise rc already holds the
        // earlier failure and keeps it.
        if (b != nullptr && sqlite3_backup_finish(b) != SQLITE_OK && rc == SQLITE_DONE)
            rc = sqlite3_errcode(to);
        // A complete copy ends in SQLITE_DONE, while the steps below go on only with SQLITE_OK.
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Counted in the copy, not the source, so `users` also shows that the copy can be read.
    sqlite3_stmt* count = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(to, "SELECT count(*) FROM users", -1, &count, nullptr);
    if (rc == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW)
        users = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    // The text is taken before the connections close, since it belongs to them: the destination's
    // error first, then the source's, and the plain name of the code when neither was opened.
    if (rc != SQLITE_OK)
        err = "cannot copy the user registry " + path + " to " + dest + ": " +
              (to != nullptr && sqlite3_errcode(to) != SQLITE_OK ? sqlite3_errmsg(to)
               : from != nullptr                                 ? sqlite3_errmsg(from)
                                                                 : sqlite3_errstr(rc));
    sqlite3_close(to);
    sqlite3_close(from);
    struct stat st;
    // The copy holds the same password hashes, so it gets the permission bits of the original.
    if (rc == SQLITE_OK && stat(path.c_str(), &st) == 0) chmod(dest.c_str(), st.st_mode & 0777);
    return rc == SQLITE_OK;
}

std::string name_text_problem(const std::string& name) {
    if (name.empty()) return "A name is needed.";
    if (name.size() > kMaxNameLength)
        return "Names are at most " + std::to_string(kMaxNameLength) + " characters long.";
    if (name != trim(name)) return "A name cannot begin or end with a blank.";
    // Plain ASCII ranges, independent of the locale. Brackets and braces are left out, which keeps
    // "[TAG]" and "{BBS}" prefixes out of names that people choose.
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == ' ' || c == '-' || c == '_' || c == '.' || c == '\'';
        if (!ok) return "Names use letters, digits, blanks and - _ . ' only.";
    }
    return "";
}

std::string name_problem(const std::string& name) {
    // name_text_problem would refuse the bracket as well, but with a less helpful reason, so this
    // test comes first.
    if (!name.empty() && name[0] == '[')
        return "Names that begin with [ belong to the callers of member BBSes.";
    std::string problem = name_text_problem(name);
    if (!problem.empty()) return problem;
    if (iequals(name, "new")) return "That name is reserved.";
    return "";
}

std::string password_problem(const std::string& password) {
    if (password.size() < kMinPasswordLength)
        return "Passwords are at least " + std::to_string(kMinPasswordLength) + " characters long.";
    if (password.size() > kMaxPasswordLength)
        return "Passwords are at most " + std::to_string(kMaxPasswordLength) + " characters long.";
    return "";
}

// Returns 1 when found, 0 when there is no such user and -1 when the read failed; `user` is
// written only for 1. The column's NOCASE makes "ace" find "Ace".
int registry_find(Registry& r, const std::string& name, UserRecord& user) {
    std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE name = ?1";
    Statement st(r.db, sql.c_str());
    st.bind(1, name);
    int rc = st.step();
    if (rc == SQLITE_ROW) {
        read_user(st, user);
        return 1;
    }
    return rc == SQLITE_DONE ? 0 : -1;
}

namespace {

// Inserts the user `name` with `hash` (NULL when empty) under the lowest
// free number, in one transaction with the check that the name is free
// and with `may_add` (a member's bounds), which says why not when it
// refuses.
int insert_user(Registry& r, const std::string& name, const std::string& hash, UserRecord& user,
                std::string& err, const std::function<std::string(Registry&)>& may_add = nullptr) {
    // IMMEDIATE takes the write lock before anything is read. With a plain BEGIN, another process
    // could take the same name or number between the checks and the insert.
    if (sqlite3_exec(r.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        err = "The user registry is busy.";
        return 0;
    }
    int ok = 0;
    // The first refusal stands: a taken name, then the member's bounds, then a full registry. An
    // empty `err` is what lets each later step run.
    err = name_taken(r, name, 0) ? "The name " + name + " is taken." : may_add ? may_add(r) : "";
    int64_t id = err.empty() ? free_account(r) : 0;
    if (err.empty() && id == 0) err = "The user registry is full.";
    if (err.empty()) ok = add_account(r, id, name, hash, err);
    if (ok && sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        err = std::string("The account could not be made: ") + sqlite3_errmsg(r.db);
        ok = 0;
    }
    // Also needed after a failed COMMIT, which can leave the transaction open and so make the next
    // BEGIN on this connection fail.
    if (!ok) sqlite3_exec(r.db, "ROLLBACK", nullptr, nullptr, nullptr);
    // Read back after the commit to fill in what the database supplied, such as the creation time.
    if (ok && registry_find(r, name, user) != 1) {
        err = "The new account cannot be read back.";
        ok = 0;
    }
    return ok;
}

}  // namespace

int registry_create(Registry& r, const std::string& name, const std::string& password,
                    UserRecord& user, std::string& err) {
    err = name_problem(name);
    if (!err.empty()) return 0;
    std::string hash;
    // An empty password leaves the hash empty, which makes an account that registry_check_password
    // does not let in.
    if (!password.empty() && !registry_hash(r, password, hash)) {
        err = "The password could not be hashed.";
        return 0;
    }
    int ok = insert_user(r, name, hash, user, err);
    sodium_memzero(hash.data(), hash.size());
    return ok;
}

// Stores the hash as it comes, so it must be in the form that password_hash produces.
int registry_create_hashed(Registry& r, const std::string& name, const std::string& hash,
                           UserRecord& user, std::string& err) {
    err = name_problem(name);
    return err.empty() && insert_user(r, name, hash, user, err);
}

int registry_member_user(Registry& r, const std::string& tag, const std::string& name,
                         UserRecord& user, std::string& err) {
    err = member_name_problem(tag, name);
    if (!err.empty()) return -1;
    std::string full = member_user_name(tag, name);
    int found = registry_find(r, full, user);
    if (found < 0) err = "The user registry cannot be read.";
    // `refused` separates a bound that was met, returned as 0, from other failures, returned as
    // -1; insert_user reports both as 0.
    if (found == 0) {
        bool refused = false;
        auto may_add = [&tag, &refused](Registry& reg) {
            std::string why = member_may_add(reg, tag);
            refused = !why.empty();
            return why;
        };
        // Two callers of the same name arriving at once: the second finds
        // the first one's account.
        found = insert_user(r, full, "", user, err, may_add) || registry_find(r, full, user) == 1;
        if (!found) return refused ? 0 : -1;
    }
    // Known and new callers alike pass through registry_ready, which may change user.id, so the
    // number is final only after it.
    return found > 0 && registry_ready(r, user, err) ? 1 : -1;
}

int registry_check_password(Registry& r, const std::string& name, const std::string& password,
                            UserRecord& user) {
    // The hash is added as column 7, after the seven that read_user expects. An unknown name, a
    // user without a password and a wrong password all give 0, so a caller cannot tell them apart.
    std::string sql = std::string("SELECT ") + kUserColumns +
                      ", password FROM users WHERE name = ?1 AND password IS NOT NULL";
    Statement st(r.db, sql.c_str());
    st.bind(1, name);
    if (st.step() != SQLITE_ROW) return 0;
    std::string hash = st.text(7);
    if (!registry_matches(r, hash, password)) return 0;
    read_user(st, user);
    std::string err;
    // Even with the right password the login fails when no usable number can be found; the reason
    // goes to the log because this function has no `err` to return it in.
    if (registry_ready(r, user, err)) return 1;
    log_line("\"%s\": %s", name.c_str(), err.c_str());
    return 0;
}

int registry_set_password(Registry& r, const std::string& name, const std::string& password,
                          std::string& err) {
    // Covers both kinds of BBS callers, "[TAG]name" from members and "{BBS}name" from drop files,
    // so that no password opens another way in for them.
    if (!name.empty() && (name[0] == '[' || name[0] == '{')) {
        err = name + " is a caller of a BBS, which vouches for it: it has no password.";
        return 0;
    }
    std::string hash;
    if (!password.empty()) {
        err = password_problem(password);
        if (!err.empty()) return 0;
        if (!registry_hash(r, password, hash)) {
            err = "The password could not be hashed.";
            return 0;
        }
    }
    Statement st(r.db, "UPDATE users SET password = ?2 WHERE name = ?1");
    st.bind(1, name);
    st.bind_hash(2, hash);
    // An UPDATE that matches no row still ends in SQLITE_DONE, so the change count is what reveals
    // an unknown name.
    int ok = st.step() == SQLITE_DONE && sqlite3_changes(r.db) == 1;
    if (!ok) err = "There is no user named " + name + ".";
    return ok;
}

int registry_rename(Registry& r, const std::string& name, const std::string& new_name,
                    std::string& err) {
    err = name_problem(new_name);
    if (!err.empty()) return 0;
    UserRecord u;
    if (registry_find(r, name, u) != 1) {
        err = "There is no user named " + name + ".";
        return 0;
    }
    // Leaving out the user's own id allows a change of letter case only, such as "ace" to "Ace",
    // or a return to their own handle.
    if (name_taken(r, new_name, u.id)) {
        err = "The name " + new_name + " is taken.";
        return 0;
    }
    // Only the name changes; the id and the handle stay. If another process takes the name after
    // the check above, the UNIQUE column makes this step fail.
    Statement st(r.db, "UPDATE users SET name = ?2 WHERE id = ?1");
    st.bind(1, u.id);
    st.bind(2, new_name);
    if (st.step() != SQLITE_DONE) {
        err = std::string("The rename failed: ") + sqlite3_errmsg(r.db);
        return 0;
    }
    return 1;
}

int registry_remove(Registry& r, const std::string& name, std::string& err) {
    Statement st(r.db, "DELETE FROM users WHERE name = ?1");
    st.bind(1, name);
    int ok = st.step() == SQLITE_DONE && sqlite3_changes(r.db) == 1;
    if (!ok) err = "There is no user named " + name + ".";
    return ok;
}

int registry_set_charset(Registry& r, int64_t id, const std::string& charset) {
    Statement st(r.db, "UPDATE users SET charset = ?2 WHERE id = ?1");
    st.bind(1, id);
    st.bind(2, charset);
    // An id that no user has also gives 1, as the statement still runs to its end.
    return st.step() == SQLITE_DONE;
}

int registry_touch_login(Registry& r, int64_t id) {
    // datetime('now') is UTC and follows the clock set by registry_set_clock once the registry's
    // VFS is in use.
    Statement st(r.db, "UPDATE users SET last_login = datetime('now') WHERE id = ?1");
    st.bind(1, id);
    return st.step() == SQLITE_DONE;
}

int registry_list(Registry& r, std::vector<UserRecord>& users) {
    std::string sql = std::string("SELECT ") + kUserColumns + " FROM users ORDER BY id";
    Statement st(r.db, sql.c_str());
    int rc;
    // Users are appended to what `users` already holds, and after an error the rows read so far
    // remain in it.
    while ((rc = st.step()) == SQLITE_ROW) {
        UserRecord u;
        read_user(st, u);
        users.push_back(u);
    }
    return rc == SQLITE_DONE;
}

int registry_hash(Registry& r, const std::string& password, std::string& hash) {
    return r.hasher ? hasher_hash(*r.hasher, password, hash) : password_hash(password, hash);
}

int registry_matches(Registry& r, const std::string& hash, const std::string& password) {
    // Without a stored hash nothing matches, and the hasher is not asked.
    if (hash.empty()) return 0;
    return r.hasher ? hasher_matches(*r.hasher, hash, password) : password_matches(hash, password);
}

int password_hash(const std::string& password, std::string& hash) {
    // The result is a NUL-terminated string that carries its salt and cost settings, so checking
    // needs nothing else. Hashing the same password twice gives different strings, so hashes must
    // be checked with password_matches, not compared.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.c_str(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return 0;
    hash = out;
    return 1;
}

int password_matches(const std::string& hash, const std::string& password) {
    if (hash.empty()) return 0;
    // The length is passed along, so a NUL inside the password counts as part of it.
    return crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
}

}  // namespace skyhost
