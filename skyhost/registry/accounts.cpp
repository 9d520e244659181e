#include "skyhost/registry/accounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/registry/statement.h"

namespace skyhost {

namespace {

// --- the account files --------------------------------------------------------------

// "00000017.ACC" (any case) is account 17; -1 for every other name.
int64_t account_of_file(const char* name) {
    if (strlen(name) != 12 || strcasecmp(name + 8, ".ACC") != 0) return -1;
    int64_t number = 0;
    for (int i = 0; i < 8; i++) {
        if (name[i] < '0' || name[i] > '9') return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number >= 1 && number <= kMaxAccount ? number : -1;
}

// The numbers under which an account file lies, with the files' names.
std::map<int64_t, std::string> account_files(const std::string& users_dir) {
    std::map<int64_t, std::string> files;
    DIR* d = opendir(users_dir.c_str());
    if (d == nullptr) return files;
    while (struct dirent* e = readdir(d)) {
        int64_t n = account_of_file(e->d_name);
        if (n > 0) files.emplace(n, e->d_name);
    }
    closedir(d);
    return files;
}

std::string file_name(int64_t number) {
    char name[16];
    snprintf(name, sizeof name, "%08lld.ACC", static_cast<long long>(number));
    return name;
}

// ASCII letters folded, as the door compares a handle with the one saved.
char fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_handle(const std::string& saved, const std::string& handle) {
    if (saved.size() != handle.size()) return false;
    for (size_t i = 0; i < saved.size(); i++)
        if (fold(saved[i]) != fold(handle[i])) return false;
    return true;
}

// Whose pilot the file `path` holds; the bytes a short file lacks count
// as empty, as the door reads them into a record of zeros.
Holder holder_of_file(const std::string& path, const std::string& handle) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? Holder::nobody : Holder::unknown;
    char field[kPilotHandleWidth] = {};
    ssize_t n = pread(fd, field, sizeof field, kPilotHandleOffset);
    close(fd);
    if (n < 0) return Holder::unknown;
    std::string saved(field, strnlen(field, sizeof field));
    return same_handle(saved, handle) ? Holder::caller : Holder::someone_else;
}

// --- the registry's side ----------------------------------------------------------------

int begin(Registry& r, std::string& err) {
    if (sqlite3_exec(r.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) return 1;
    err = "The user registry is busy.";
    return 0;
}

// Commits when `ok`, else rolls back; a commit that fails rolls back too,
// so that nothing is taken for written that is not. 1 when committed.
int end(Registry& r, int ok) {
    if (ok && sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return 1;
    sqlite3_exec(r.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
}

bool row_holds(Registry& r, int64_t id) {
    Statement q(r.db, "SELECT 1 FROM users WHERE id = ?1");
    q.bind(1, id);
    return q.step() == SQLITE_ROW;
}

// The user of the number `id`: its name, then as registry_find reads it.
int read_user_by_id(Registry& r, int64_t id, UserRecord& u) {
    Statement q(r.db, "SELECT name FROM users WHERE id = ?1");
    q.bind(1, id);
    return q.step() == SQLITE_ROW && registry_find(r, q.text(0), u) == 1;
}

void mark_enlisted(Registry& r, int64_t id) {
    Statement q(r.db, "UPDATE users SET enlisted = 1 WHERE id = ?1 AND enlisted = 0");
    q.bind(1, id);
    q.step();
}

// Moves the user `from` to the number `to`, with its keys and its place
// as a BBS's caller. The keys' reference has no action of its own on an
// update, so the check of it waits for the commit.
int move_account(Registry& r, int64_t from, int64_t to) {
    sqlite3_exec(r.db, "PRAGMA defer_foreign_keys = ON", nullptr, nullptr, nullptr);
    Statement user(r.db, "UPDATE users SET id = ?2, enlisted = 0 WHERE id = ?1");
    user.bind(1, from);
    user.bind(2, to);
    if (user.step() != SQLITE_DONE) return 0;
    Statement keys(r.db, "UPDATE user_keys SET user_id = ?2 WHERE user_id = ?1");
    keys.bind(1, from);
    keys.bind(2, to);
    return keys.step() == SQLITE_DONE;
}

// The identity of a BBS's caller, 0 when it has none yet.
int64_t mapped_account(Registry& r, const BbsCaller& c) {
    Statement q(r.db,
                "SELECT account FROM bbs_callers WHERE bbs = ?1 AND record = ?2 AND name = ?3");
    q.bind(1, c.bbs);
    q.bind(2, static_cast<int64_t>(c.record));
    q.bind(3, c.name);
    return q.step() == SQLITE_ROW ? sqlite3_column_int64(q.s, 0) : 0;
}

int map_caller(Registry& r, const BbsCaller& c, int64_t account) {
    Statement q(r.db,
                "INSERT INTO bbs_callers (bbs, record, name, account) VALUES (?1, ?2, ?3, ?4)");
    q.bind(1, c.bbs);
    q.bind(2, static_cast<int64_t>(c.record));
    q.bind(3, c.name);
    q.bind(4, account);
    return q.step() == SQLITE_DONE;
}

// A user that an older skyhost made for a caller of a drop file without a
// record (DORINFOn.DEF): the login name is the caller's name, with no
// password, no key and no caller of a BBS mapped to it yet. 0 when none.
int64_t earlier_user_of(Registry& r, const BbsCaller& c) {
    Statement q(r.db,
                "SELECT u.id FROM users u WHERE u.name = ?1 AND u.password IS NULL"
                " AND substr(u.name, 1, 1) NOT IN ('[', '{')"
                " AND NOT EXISTS (SELECT 1 FROM user_keys k WHERE k.user_id = u.id)"
                " AND NOT EXISTS (SELECT 1 FROM bbs_callers b WHERE b.account = u.id)");
    q.bind(1, c.name);
    return q.step() == SQLITE_ROW ? sqlite3_column_int64(q.s, 0) : 0;
}

// The number a BBS's caller arriving the first time takes over or is
// given, 0 when none is free. `earlier` is set when it is the number of an
// earlier user, which the caller takes over as it is.
int64_t first_account(Registry& r, const BbsCaller& c, bool& earlier) {
    earlier = false;
    auto own_or_empty = [&](int64_t n) {
        Holder h = account_holder(r.users_dir, n, c.name);
        return h == Holder::nobody || h == Holder::caller;
    };
    if (c.record >= 1 && c.record <= kMaxAccount && !row_holds(r, c.record) &&
        own_or_empty(c.record))
        return c.record;
    if (c.record < 0) {
        int64_t id = earlier_user_of(r, c);
        if (id > 0 && own_or_empty(id)) {
            earlier = true;
            return id;
        }
    }
    for (const auto& [n, name] : account_files(r.users_dir))
        if (!row_holds(r, n) && holder_of_file(r.users_dir + "/" + name, c.name) == Holder::caller)
            return n;
    return free_account(r);
}

}  // namespace

std::string users_folder(const std::string& game_dir) {
    std::string found = find_nocase(game_dir, "USERS");
    return found.empty() ? game_dir + "/USERS" : found;
}

Holder account_holder(const std::string& users_dir, int64_t number, const std::string& handle) {
    if (users_dir.empty()) return Holder::nobody;
    std::string name = file_name(number);
    Holder h = holder_of_file(users_dir + "/" + name, handle);
    if (h != Holder::nobody) return h;
    std::string other = find_nocase(users_dir, name);  // a file copied in another case
    return other.empty() ? Holder::nobody : holder_of_file(other, handle);
}

int64_t free_account(Registry& r) {
    std::map<int64_t, std::string> files = account_files(r.users_dir);
    Statement q(r.db, "SELECT id FROM users WHERE id BETWEEN 1 AND ?1 ORDER BY id");
    q.bind(1, kMaxAccount);
    int64_t candidate = 1;
    auto skip_files = [&] {
        while (candidate <= kMaxAccount && files.count(candidate))
            candidate++;
    };
    skip_files();
    while (candidate <= kMaxAccount && q.step() == SQLITE_ROW) {
        int64_t held = sqlite3_column_int64(q.s, 0);
        if (held > candidate) break;  // a gap before the next row
        if (held == candidate) {
            candidate++;
            skip_files();
        }
    }
    return candidate <= kMaxAccount ? candidate : 0;
}

int account_space(Registry& r, int64_t& users, int64_t& free_numbers) {
    std::map<int64_t, std::string> files = account_files(r.users_dir);
    Statement q(r.db, "SELECT id FROM users");
    int64_t rows = 0, taken = 0;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        int64_t id = sqlite3_column_int64(q.s, 0);
        rows++;
        if (id >= 1 && id <= kMaxAccount && !files.count(id)) taken++;
    }
    if (rc != SQLITE_DONE) return 0;
    for (const auto& [number, name] : files)
        taken += number >= 1 && number <= kMaxAccount;
    users = rows;
    free_numbers = kMaxAccount - taken;
    return 1;
}

int add_account(Registry& r, int64_t id, const std::string& name, const std::string& hash,
                std::string& err) {
    Statement st(r.db, "INSERT INTO users (id, name, handle, password) VALUES (?1, ?2, ?2, ?3)");
    st.bind(1, id);
    st.bind(2, name);
    st.bind_hash(3, hash);
    if (st.step() == SQLITE_DONE) return 1;
    err = std::string("The account could not be made: ") + sqlite3_errmsg(r.db);
    return 0;
}

std::string bbs_caller_name(const BbsCaller& c) {
    std::string name = "{";
    name += c.bbs;
    if (c.record >= 0) {
        name += '#';
        name += std::to_string(c.record);
    }
    name += "}";
    return name + c.name;
}

int registry_bbs_caller(Registry& r, const BbsCaller& c, UserRecord& user, std::string& err) {
    if (!begin(r, err)) return 0;
    int64_t id = mapped_account(r, c);
    int ok = id > 0;
    if (!ok) {
        bool earlier = false;
        id = first_account(r, c, earlier);
        if (id == 0) err = "The user registry is full.";
        ok = id > 0 && (earlier || add_account(r, id, bbs_caller_name(c), "", err)) &&
             map_caller(r, c, id);
        if (ok)
            log_line("%s: first arrival, account %lld%s", bbs_caller_name(c).c_str(),
                     static_cast<long long>(id),
                     earlier          ? " (taken over from the user of that name)"
                     : id == c.record ? " (the BBS's own number)"
                                      : "");
        else if (err.empty())
            err = std::string("The account could not be made: ") + sqlite3_errmsg(r.db);
    }
    ok = ok && read_user_by_id(r, id, user);
    if (!end(r, ok)) {
        if (err.empty()) err = "The user registry cannot be written.";
        return 0;
    }
    user.handle = c.name;  // the name the door knows the caller by, whatever the row says
    return registry_ready(r, user, err);
}

int registry_ready(Registry& r, UserRecord& user, std::string& err) {
    Holder h = account_holder(r.users_dir, user.id, user.handle);
    if (h == Holder::caller) mark_enlisted(r, user.id);
    if (h != Holder::someone_else) return 1;
    if (!begin(r, err)) return 0;
    // Again inside the transaction, by name: another process may have
    // moved the user meanwhile.
    UserRecord now;
    int64_t to = 0;
    int ok = registry_find(r, user.name, now) == 1;
    if (!ok) err = "There is no user named " + user.name + ".";
    if (ok && account_holder(r.users_dir, now.id, user.handle) == Holder::someone_else) {
        to = free_account(r);
        if (to == 0) err = "The user registry is full.";
        ok = to > 0 && move_account(r, now.id, to);
    }
    if (!end(r, ok)) {
        if (err.empty()) err = std::string("The account cannot be moved: ") + sqlite3_errmsg(r.db);
        return 0;
    }
    if (to > 0)
        log_line(
            "account %lld holds another person's pilot, which stays there; \"%s\" moved to "
            "account %lld",
            static_cast<long long>(now.id), user.name.c_str(), static_cast<long long>(to));
    user.id = to > 0 ? to : now.id;
    return 1;
}

int registry_prune_unplayed(Registry& r, int days,
                            const std::function<bool(const UserRecord&)>& on_line,
                            std::vector<UserRecord>& removed, std::string& err) {
    std::vector<int64_t> candidates;
    {
        Statement q(r.db,
                    "SELECT id FROM users WHERE enlisted = 0"
                    " AND created <= datetime('now', '-' || ?1 || ' days') ORDER BY id");
        q.bind(1, static_cast<int64_t>(days));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW)
            candidates.push_back(sqlite3_column_int64(q.s, 0));
        if (rc != SQLITE_DONE) {
            err = std::string("The user registry cannot be read: ") + sqlite3_errmsg(r.db);
            return 0;
        }
    }
    std::set<int64_t> files;
    for (const auto& [n, name] : account_files(r.users_dir))
        files.insert(n);
    if (!begin(r, err)) return 0;
    int ok = 1;
    for (int64_t id : candidates) {
        UserRecord u;
        if (!read_user_by_id(r, id, u)) continue;
        if (files.count(id)) {  // enlisted, and not seen at a login since
            mark_enlisted(r, id);
            continue;
        }
        if (on_line(u)) continue;
        Statement del(r.db, "DELETE FROM users WHERE id = ?1");
        del.bind(1, id);
        if (del.step() != SQLITE_DONE) {
            err = std::string("The accounts could not be removed: ") + sqlite3_errmsg(r.db);
            ok = 0;
            break;
        }
        removed.push_back(u);
    }
    if (!end(r, ok)) {
        if (err.empty()) err = "The user registry cannot be written.";
        removed.clear();
        return 0;
    }
    return 1;
}

}  // namespace skyhost
