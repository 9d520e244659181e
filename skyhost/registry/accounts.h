// The account numbers of a game directory. The number is the pilot's: the
// door saves the pilot of account N in USERS/0000000N.ACC, and a caller
// whose account file holds another person's pilot (the file's handle is
// not the caller's) is enlisted anew over it. So one authority gives the
// numbers out, for every way in: the registry. Every caller is known by
// where they come from and who they are there, and that is mapped to one
// number, given the first time:
//
// - a registry user (serve's callers, play's local user, a hub member's
//   caller "[TAG]name"): the user's row, whose id is the number;
// - a caller a BBS names in a drop file (door32, stdio): the BBS (a tag,
//   kDefaultBbs unless the sysop names one), the user's record number at
//   that BBS (none for DORINFOn.DEF) and the name the door knows them by.
//   The registry keeps that in bbs_callers, beside a users row of its own
//   ("{BBS#17}Ace"), which no front door can log in as.
//
// A number is free when no users row holds it and no account file lies
// under it (the pilot of a user who is gone stays there until skypack
// ages it out). A BBS caller who arrives the first time gets the BBS's own
// record number when it is free, or when the file under it is their own
// pilot (a directory made under the BBS's numbers keeps every pilot where
// it lies); else the number under which their own pilot lies, among the
// numbers nobody holds; else the lowest free number. A file holding
// someone else's pilot is never given to another caller; a registry user
// whose number turns out to hold someone else's pilot (a directory shared
// before there was one authority) is moved to a free number before the
// door starts, so that the other pilot stays.
//
// Contracts: registry.h's hold for every function below that takes a
// Registry; the others look at the account files only (reading a
// directory or a file's handle field, never writing one), on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

// Where the door keeps the handle of the user who enlisted a pilot: the
// record's host_handle field, after the 16-bit pilot number, the call sign
// and the host name (the record's format, data/pilot_record.h; only its
// constants are used here, nothing of the door is linked).
constexpr size_t kPilotHandleOffset = 2 + kCallSignWidth + kHostNameWidth;
constexpr size_t kPilotHandleWidth = kHostHandleWidth;

// The BBS of a drop file when the sysop names none (door32 --bbs).
constexpr const char* kDefaultBbs = "BBS";

// The USERS folder of a game directory, found in any letter case
// (game_dir/USERS when there is none yet).
std::string users_folder(const std::string& game_dir);

// Whose pilot lies under an account number, as the door will see it for a
// caller known by `handle` (its comparison: ASCII letters without regard
// to case, the whole handle).
enum class Holder {
    nobody,        // no account file
    caller,        // the caller's own pilot
    someone_else,  // another person's pilot
    unknown,       // a file that cannot be read
};
Holder account_holder(const std::string& users_dir, int64_t number, const std::string& handle);

// The lowest number from 1 up that no users row holds and under which no
// account file lies; 0 when there is none. Call inside a transaction (the
// number is the caller's to insert before the transaction ends).
int64_t free_account(Registry& r);
// The users of the registry, and the numbers 1..kMaxAccount still free (no
// users row holds them and no account file lies under them). 1 when the
// registry could be read.
int account_space(Registry& r, int64_t& users, int64_t& free_numbers);
// Inserts the users row `id` (no password when `hash` is empty), inside the
// caller's transaction. 1 on success; else `err` says why.
int add_account(Registry& r, int64_t id, const std::string& name, const std::string& hash,
                std::string& err);

// A caller a BBS names in a drop file.
struct BbsCaller {
    std::string bbs = kDefaultBbs;  // the BBS's tag
    long long record = -1;          // the user record at the BBS; -1: the file names none
    std::string name;               // the name the door knows the caller by
};
// The registry's name of such a caller: "{BBS#17}Ace", "{BBS}Ace" without a record.
std::string bbs_caller_name(const BbsCaller& c);
// The caller's account, given on the first arrival by the rules above
// and made ready (registry_ready). 1 on success, else `err` says why.
int registry_bbs_caller(Registry& r, const BbsCaller& c, UserRecord& user, std::string& err);

// Before a user's door starts: when the number holds someone else's pilot,
// the user is moved to a free number (`user.id` changes, and the log says
// so). A number holding the user's own pilot is marked as having enlisted
// one. 1 on success (`user` as it is now), 0 when no number is free.
int registry_ready(Registry& r, UserRecord& user, std::string& err);

// Removes the accounts that never enlisted a pilot: made at least `days`
// days ago, no account file under their number, none seen there at a
// login, and not `on_line`. `removed` lists them. 0 on a database error.
int registry_prune_unplayed(Registry& r, int days,
                            const std::function<bool(const UserRecord&)>& on_line,
                            std::vector<UserRecord>& removed, std::string& err);

}  // namespace skyhost
