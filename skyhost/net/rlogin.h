// The RLOGIN front door (RFC 1282) of a door-server hub: member BBSes pass
// their callers over RLOGIN, each caller named "[TAG]name" by the BBS whose
// tag it carries, and the caller lands in the game without a login.
//
// RLOGIN itself proves nothing: anybody may claim any name in it. So only
// the addresses of a member BBS (registry/bbs_members.h, `skyhost bbs`) are
// served at all, a tag is taken only from that member's addresses, and a
// member with a shared secret must send it in the client-user field.
// Everything else is refused with one line and counted in the log.
//
// - The header: a NUL, then the NUL-terminated client user, server user
//   and terminal type/speed, within kRloginHeaderMs; the server answers a
//   NUL and asks for the window size with the urgent byte 0x80. The
//   terminal type chooses the character set as telnet's TTYPE does;
//   "xtrn=CODE" in its place picks the door (skyraid only, for now).
// - The caller is the user "[TAG]name" of the registry, made on its first
//   arrival without a password; from there it is any front door's caller
//   (connection.h): login time, back-pressure, the idle limit, one user one
//   node, hang-ups that save. Its doors count against the member's node
//   quota and leave the server's reserved nodes alone, and when the door
//   ends the connection closes: the caller goes back to the BBS.
// - A member's address carries all of that member's callers: the
//   per-source caps and penalties do not count them; the member's quota
//   bounds its logins in progress (admission.h).
//
// Contracts: rlogin_header and rlogin_arrival are pure rules, for any
// thread; rlogin_load_members reads the registry it is given (registry.h's
// contracts); the front door's functions run on the loop's thread.
#pragma once

#include <sodium.h>

#include <map>
#include <string>
#include <vector>

#include "skyhost/net/connection.h"

namespace skyhost {

constexpr int64_t kRloginHeaderMs = 10000;
constexpr size_t kMaxRloginClientUser = 128;  // a secret, or the caller's name at the BBS
constexpr size_t kMaxRloginServerUser = 64;   // "[TAG]name"
constexpr size_t kMaxRloginTerminal = 64;     // "ansi/38400", "xtrn=skyraid"
constexpr const char* kRloginDoorCode = "skyraid";

// The header's three fields.
struct RloginHeader {
    std::string client_user;
    std::string server_user;
    std::string terminal;
};
// Reads a header from the start of `bytes`: 1 when it is whole (`used` is
// its length), 0 when more is needed, -1 when it is no RLOGIN header (no
// NUL first, or a field longer than its bound).
int rlogin_header(const std::string& bytes, RloginHeader& h, size_t& used);

// A member as the front door knows it.
struct RloginMember {
    std::string tag;
    std::vector<Netblock> from;
    std::string secret_hash;  // "" when it has none
    int nodes = 1;            // its quota
};

// What a header asks for, once checked against the members.
struct RloginArrival {
    const RloginMember* member = nullptr;
    std::string name;           // the caller's name at the BBS, without the tag
    std::string terminal_type;  // "" when the field names a door instead
    std::string refusal;        // "" when the caller may come in
};
// Checks a header from `address` against `members`: the tag must be a
// member's whose addresses hold `address`, the name must keep the
// registry's rules, and a door named must be this one. The secret is not
// checked here (it is hashed, on a worker).
RloginArrival rlogin_arrival(const std::vector<RloginMember>& members, const Netblock& address,
                             const RloginHeader& h);

// What every connection of the front door shares.
struct RloginDoor {
    std::vector<RloginMember> members;
    int default_nodes = 1;  // a member's quota when it names none
    // Secrets seen to match, by tag: the stored hash they matched and a
    // keyed hash of the secret (the key is this process's, random), so
    // that the member's next callers are not hashed again.
    unsigned char key[crypto_generichash_KEYBYTES] = {};
    std::map<std::string, std::pair<std::string, std::string>> seen;
    // The connection whose check of a member's secret runs, by tag.
    std::map<std::string, int> checking;
};

// Reads the member list from `r` into the front door. 1 on success.
int rlogin_load_members(RloginDoor& door, Registry& r, int max_nodes, std::string& err);

// Listens on `spec`, ADDRESS:PORT, and takes RLOGIN callers from then on;
// `shown` is the address it got. The member list is read again every few
// seconds (a worker's job), so that `skyhost bbs` changes reach a running
// server. 1 on success; else `err` says why.
int rlogin_listen(Server& srv, RloginDoor& door, const std::string& spec, std::string& shown,
                  std::string& err);
// Takes no more callers; the connections go on.
void rlogin_close(Server& srv);

}  // namespace skyhost
