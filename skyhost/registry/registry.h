// The registry of the host's users: an SQLite database beside the tables
// file. Each user has a login name (unique without regard to case), a
// handle fixed when the account is made (the name the game knows the
// pilot by, so that renaming a login never orphans a pilot), the account
// number the game uses as pilot number, an optional password hash and the
// character set the user's terminal showed.
//
// Contracts, for every registry_* function below: one thread at a time uses
// a Registry (each job of the server's workers opens its own,
// registry/worker.h), and on one that is not open (registry_open failed)
// every function fails as on a database error; it reads or
// writes the database, which may wait up to 5 s for another process's
// lock (SQLite's busy timeout); one that hashes or checks a secret takes
// about half a second and 64 MiB (in the hasher process when r.hasher is
// set). Failures come back as the result, with `err` saying why where
// there is one; nothing logs but registry_check_password (a number that
// cannot be made ready). The *_problem rules are pure, for any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace skyhost {

constexpr size_t kMaxNameLength = 31;
constexpr size_t kMinPasswordLength = 6;
constexpr size_t kMaxPasswordLength = 128;
constexpr int64_t kMaxAccount = 32767;  // pilot numbers are 16-bit

struct UserRecord {
    int64_t id = 0;  // the account number
    std::string name;
    std::string handle;
    std::string charset;  // "", "utf8", "cp437" or "ascii"
    bool has_password = false;
    std::string created;
    std::string last_login;
};

struct Hasher;

struct Registry {
    sqlite3* db = nullptr;
    std::string path;
    Hasher* hasher = nullptr;  // hashes here when set, else in this process
    // The game directory's USERS folder, where the account files of the
    // numbers lie (accounts.h): USERS beside the registry unless the
    // opener names another.
    std::string users_dir;
};

// The registry's path for a tables file: skyhost.db in the same folder.
std::string registry_path_for(const std::string& tables_path);

// Opens the registry at `path`, creating it (mode 0660: it holds password
// hashes) and its schema, and upgrading an older schema (user_keys.h);
// its USERS folder is the one beside it unless r.users_dir names one
// already. A new registry that another process sets up at the same time
// is waited for. 1 on success; else `err` says why and `r` is closed.
int registry_open(Registry& r, const std::string& path, std::string& err);
// The same, for the game directory `game_dir` (its USERS folder).
int registry_open_for(Registry& r, const std::string& path, const std::string& game_dir,
                      std::string& err);
// Closes the database (nothing when it is closed).
void registry_close(Registry& r);

// The clock of the registry's stamps (created, last_login, a key's added):
// milliseconds since 1970, 64-bit on every system. SQLite's own clock has
// the time_t its library was built with, which on a 32-bit system such as
// Debian 12's armhf ends in January 2038; registry_open puts this one in
// its place for the whole process. Tests set a clock of their own; nullptr
// gives the system's back.
using RegistryClock = int64_t (*)();
void registry_set_clock(RegistryClock clock);

// Copies the registry at `path` to a new database at `dest` through
// SQLite's online backup, all of its pages in one step: one moment's
// registry, whatever the hosts write meanwhile (a registry in WAL mode is
// read from its snapshot; a lock is waited for as long as the busy
// timeout). `dest` gets the mode of `path`. 1 on success, with the number
// of users in `users`; else `err` says why.
int registry_backup(const std::string& path, const std::string& dest, int64_t& users,
                    std::string& err);

// "" when the name is acceptable as a login name, else why not: a name
// that begins with '[' is a member BBS's caller's (bbs_members.h), and
// "new" is the SSH front door's name for signing up.
std::string name_problem(const std::string& name);
// The rules of every name, a member BBS's caller's too: 1 to 31 of
// letters, digits, blanks and - _ . ', no blank at either end.
std::string name_text_problem(const std::string& name);
// "" when the password is acceptable (kMinPasswordLength to
// kMaxPasswordLength bytes), else why not.
std::string password_problem(const std::string& password);

// The user whose login name is `name` (case ignored) into `user`: 1 found,
// 0 not found, -1 database error.
int registry_find(Registry& r, const std::string& name, UserRecord& user);
// Creates a user under the lowest free number (accounts.h); `password`
// empty for a local user without one (else hashed here). 1 with `user`
// as stored; else `err` says why (name taken or not acceptable, registry
// full or busy, ...).
int registry_create(Registry& r, const std::string& name, const std::string& password,
                    UserRecord& user, std::string& err);
// As registry_create, with the password hashed already (registry_hash;
// "" for none): the quick part of a sign-up.
int registry_create_hashed(Registry& r, const std::string& name, const std::string& hash,
                           UserRecord& user, std::string& err);
// 1 when the name exists, has a password and the password matches; the
// user's number is then made ready for the door (registry_ready) and
// `user` filled. 0 otherwise, also on a database error.
int registry_check_password(Registry& r, const std::string& name, const std::string& password,
                            UserRecord& user);
// Sets the user's password (hashed here; "" removes it, as for a local
// user). A member BBS's or a drop file's caller ("[TAG]name", "{BBS}name")
// has no password and gets none. 1 on success; else `err` says why.
int registry_set_password(Registry& r, const std::string& name, const std::string& password,
                          std::string& err);
// Renames a login; the handle and the number stay. 1 on success; else
// `err` says why (no such user, the new name taken or not acceptable).
int registry_rename(Registry& r, const std::string& name, const std::string& new_name,
                    std::string& err);
// Removes the user (and its keys); its number's pilot file stays. 1 on
// success; 0 when there is no such user.
int registry_remove(Registry& r, const std::string& name, std::string& err);
// The character set the user's terminal showed; 1 when written.
int registry_set_charset(Registry& r, int64_t id, const std::string& charset);
// The time of the user's last login, now; 1 when written.
int registry_touch_login(Registry& r, int64_t id);
// Every user, by number, appended to `users`; 1 when the list is whole.
int registry_list(Registry& r, std::vector<UserRecord>& users);

// A secret hashed, or checked against its hash, as the registry does it:
// in its hasher process when it has one, else here (about half a second
// and 64 MiB either way). 1 on success / a match; an empty hash matches
// nothing. Need no open database.
int registry_hash(Registry& r, const std::string& secret, std::string& hash);
int registry_matches(Registry& r, const std::string& hash, const std::string& secret);

// libsodium's crypto_pwhash_str (Argon2id, its interactive limits) and its
// check, in this process; any thread.
int password_hash(const std::string& password, std::string& hash);
int password_matches(const std::string& hash, const std::string& password);

}  // namespace skyhost
