// Keys of the SSH front door: the server's host keys, and the users'
// public keys as OpenSSH writes them.
//
// Host keys live beside the registry (the tables file's folder): an
// Ed25519 key, which every current client takes, and an RSA key (3072
// bits, signing with SHA-2 only) for older clients. Each is made once, on
// the first `skyhost init` or `serve` that finds it missing, with mode 0600
// and a .pub file beside it; a key file that others may read is refused, as
// OpenSSH refuses it. Fingerprints are written as OpenSSH prints them
// (`ssh-keygen -lf`): SHA256: and the unpadded base64 of the key's hash.
//
// Contracts: any thread; host_keys_ensure reads and writes the key files
// (making an RSA key takes a moment), the rest is pure.
#pragma once

#include <string>
#include <vector>

#include "skyhost/registry/user_keys.h"

struct ssh_key_struct;

namespace skyhost {

struct HostKey {
    std::string path;
    std::string kind;  // "ED25519", "RSA"
    std::string fingerprint;
    bool created = false;           // made just now
    ssh_key_struct* key = nullptr;  // the private key, loaded
};

// Makes the host keys that are missing in `dir` and loads them all. 1 on
// success; else `err` says why and nothing is loaded.
int host_keys_ensure(const std::string& dir, std::vector<HostKey>& keys, std::string& err);
// Frees the loaded keys; `keys` is empty afterwards.
void host_keys_free(std::vector<HostKey>& keys);
// The names of the host keys' files and of their .pub files, in the folder
// host_keys_ensure keeps them in (for a backup).
std::vector<std::string> host_key_files();
// "ED25519 SHA256:..." for the log and the sysop.
std::string host_key_text(const HostKey& k);

// The fingerprint of a key, public or private: "SHA256:...".
std::string key_fingerprint(ssh_key_struct* key);
// The type name and base64 blob of a public key, as the registry keeps
// them. 1 on success.
int user_key_of(ssh_key_struct* key, UserKey& out);

// Reads one key line of a .pub or authorized_keys file ("ssh-ed25519
// AAAA... comment"): the key types that can log in are Ed25519, ECDSA
// (also on security keys) and RSA of 2048 bits or more; DSA, certificates
// and key options are refused. 1 with `out` filled; else `err` says why.
int parse_public_key(const std::string& line, UserKey& out, std::string& err);

}  // namespace skyhost
