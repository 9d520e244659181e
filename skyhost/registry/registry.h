// The registry of the host's users: an SQLite database beside the tables
// file. Each user has a login name (unique without regard to case), a
// handle fixed when the account is made (the name the game knows the
// pilot by, so that renaming a login never orphans a pilot), the account
// number the game uses as pilot number, an optional password hash and the
// character set the user's terminal showed.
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

int registry_open(Registry& r, const std::string& path, std::string& err);
// The same, for the game directory `game_dir` (its USERS folder).
int registry_open_for(Registry& r, const std::string& path, const std::string& game_dir,
                      std::string& err);
void registry_close(Registry& r);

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
// "" when the password is acceptable, else why not.
std::string password_problem(const std::string& password);

// 1 found, 0 not found, -1 database error.
int registry_find(Registry& r, const std::string& name, UserRecord& user);
// Creates a user under the lowest free number (accounts.h); `password`
// empty for a local user without one. 1 on success, else `err` says why
// (name taken, registry full, ...).
int registry_create(Registry& r, const std::string& name, const std::string& password,
                    UserRecord& user, std::string& err);
// As registry_create, with the password hashed already (registry_hash;
// "" for none): the quick part of a sign-up.
int registry_create_hashed(Registry& r, const std::string& name, const std::string& hash,
                           UserRecord& user, std::string& err);
// 1 when the name exists, has a password and the password matches; the
// user's number is then made ready for the door (registry_ready).
int registry_check_password(Registry& r, const std::string& name, const std::string& password,
                            UserRecord& user);
// A member BBS's caller ("[TAG]name") has no password and gets none.
int registry_set_password(Registry& r, const std::string& name, const std::string& password,
                          std::string& err);
int registry_rename(Registry& r, const std::string& name, const std::string& new_name,
                    std::string& err);
int registry_remove(Registry& r, const std::string& name, std::string& err);
int registry_set_charset(Registry& r, int64_t id, const std::string& charset);
int registry_touch_login(Registry& r, int64_t id);
int registry_list(Registry& r, std::vector<UserRecord>& users);

// A secret hashed, or checked against its hash, as the registry does it:
// in its hasher process when it has one, else here. 1 on success / a match.
int registry_hash(Registry& r, const std::string& secret, std::string& hash);
int registry_matches(Registry& r, const std::string& hash, const std::string& secret);

// libsodium's crypto_pwhash_str and its check.
int password_hash(const std::string& password, std::string& hash);
int password_matches(const std::string& hash, const std::string& password);

}  // namespace skyhost
