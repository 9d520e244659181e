// The member BBSes of a door-server hub: a table of the registry beside the
// users (schema step 2, registry/user_keys.h). Each member has a tag of 2
// to 8 letters or digits (unique without regard to case), the addresses or
// networks it may connect from, an optional shared secret (stored as the
// registry stores passwords, hashed) and a node quota (0: the server's
// default).
//
// A member's callers are users named "[TAG]name": created on their first
// arrival without a password (the member vouches for them), so that they
// can never log in through another front door, whose names cannot begin
// with '['. Anybody at the member's BBS may be such a caller, so the names a
// member brings are bounded: at most `accounts` of them in all and
// `accounts_per_hour` new ones in an hour (the defaults below when 0), so
// that one member can never use up the registry's numbers; `skyhost users
// GAME_DIR prune --unplayed DAYS` gives back those that never enlisted.
//
// Contracts: registry.h's hold for every function below that takes a
// Registry; the name and tag rules are pure, for any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skyhost/registry/registry.h"

namespace skyhost {

constexpr size_t kMinTagLength = 2;
constexpr size_t kMaxTagLength = 8;
constexpr size_t kMaxMemberAddresses = 64;
constexpr int kDefaultMemberAccounts = 1000;
constexpr int kDefaultMemberAccountsPerHour = 60;
constexpr int kMaxMemberAccounts = 32767;

struct BbsMember {
    std::string tag;
    std::vector<std::string> from;  // "192.0.2.7", "10.0.0.0/8", as given
    std::string secret_hash;        // "" when the member has no secret
    int nodes = 0;                  // 0: the server's default quota
    int accounts = 0;               // 0: kDefaultMemberAccounts
    int accounts_per_hour = 0;      // 0: kDefaultMemberAccountsPerHour
    std::string added;
};

// "" when `tag` is a valid tag, else why not.
std::string tag_problem(const std::string& tag);
// The registry's name of a member's caller: "[TAG]name".
std::string member_user_name(const std::string& tag, const std::string& name);
// "" when "[TAG]name" can be a member's caller, else why not: the name
// keeps the rules of every name (name_text_problem), and the whole of
// "[TAG]name" the registry's length, which is what the game keeps of a
// caller's name (so that two callers never share one there).
std::string member_name_problem(const std::string& tag, const std::string& name);

// Adds a member; `secret` "" for none (else hashed here). 0 when the tag is
// invalid or taken, `err` saying why. The addresses are stored as given:
// the caller has checked them.
int registry_add_member(Registry& r, const BbsMember& member, const std::string& secret,
                        std::string& err);
// Every member, in the order of their tags. 0 on a database error.
int registry_list_members(Registry& r, std::vector<BbsMember>& members, std::string& err);
// Removes the member (its callers' accounts stay). 0 when there is none.
int registry_remove_member(Registry& r, const std::string& tag, std::string& err);
// 1 when `secret` is the member's secret (hashed as passwords are checked),
// 0 when not or when the member has none, -1 on a database error.
int registry_member_secret_matches(Registry& r, const std::string& tag, const std::string& secret);
// The accounts of the member's callers (0 also on a database error).
int member_accounts(Registry& r, const std::string& tag);
// "" when the member `tag` may make one more account now, else why not.
std::string member_may_add(Registry& r, const std::string& tag);
// The user "[TAG]name" (`name` keeping the registry's rules for names),
// made without a password when it is not there yet, its number made ready
// for the door (accounts.h). 1 on success; 0 when the member may make no
// new account now (`err` says which bound it met); -1 when the registry
// cannot (`err` says why).
int registry_member_user(Registry& r, const std::string& tag, const std::string& name,
                         UserRecord& user, std::string& err);

}  // namespace skyhost
