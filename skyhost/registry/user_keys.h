// The users' public keys, for logins over SSH: a table of the registry
// beside the users. A key is stored as OpenSSH writes it in a .pub file
// (its type name and the base64 of its blob) with its SHA256 fingerprint
// and a comment; the registry compares blobs and knows nothing of key
// formats (net/ssh_keys.h reads and checks them).
//
// The registry's schema grows by steps counted in SQLite's user_version:
// 0 is the users alone (every registry made before keys), 1 adds the keys,
// 2 the member BBSes of a door-server hub (bbs_members.h), 3 who holds
// each account number (accounts.h: the callers of BBSes, whether a number
// ever held its user's pilot) and the bounds of a member's new accounts.
// Every step keeps every user under its number.
// registry_open runs the missing steps once each, in one transaction,
// so that an old registry opens as it is and gains the new table; an older
// skyhost still opens an upgraded registry (it never looks at the keys).
//
// Contracts: registry.h's hold for every function below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skyhost/registry/registry.h"

namespace skyhost {

constexpr int kRegistrySchema = 3;  // the step this build upgrades to

struct UserKey {
    int64_t number = 0;       // the key's number in the registry, for removing it
    std::string type;         // "ssh-ed25519", "ssh-rsa", ...
    std::string blob;         // base64, as in a .pub file
    std::string fingerprint;  // "SHA256:..."
    std::string comment;
    std::string added;  // the registry's time, UTC
};

// Brings the schema up to kRegistrySchema, every missing step in one
// transaction (registry_open calls it). 1 on success; else `err` says why
// and the schema is as it was.
int registry_upgrade(Registry& r, std::string& err);

// Adds a key to the user `name`. 0 when there is no such user or the user
// has that key already, `err` saying which.
int registry_add_key(Registry& r, const std::string& name, const UserKey& key, std::string& err);
// The user's keys in the order they were added. 0 when there is no such user.
int registry_list_keys(Registry& r, const std::string& name, std::vector<UserKey>& keys,
                       std::string& err);
// Removes the user's key whose fingerprint ("SHA256:...") or number is
// `which`, or every key of the user when `which` is empty; `removed`
// counts them. 0 when there is no such user or no such key.
int registry_remove_keys(Registry& r, const std::string& name, const std::string& which,
                         int& removed, std::string& err);
// 1 when the user `name` has the key whose blob is `blob` (`user` filled,
// its number made ready for the door: accounts.h), 0 when not, -1 on a
// database error.
int registry_find_by_key(Registry& r, const std::string& name, const std::string& blob,
                         UserRecord& user);

}  // namespace skyhost
