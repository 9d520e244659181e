// The host's tables file, shared by every host and door of one system:
// a header, the user table and the node table (link/link_format.h, and in
// prose docs/host-link.md).
//
// A node is in use while some host holds an open-file-description lock
// (F_OFD_SETLK) on that node's entry in the node table. The kernel drops
// the lock when the holder closes the file or dies, so a crashed host never
// keeps a node busy. Claims and releases run inside the exclusive section
// (flock on the file), the same section the doors use.
//
// Contracts, for every function below: one thread uses a Tables (the
// server's loop, or a mode's own); a function that takes the section may
// wait for a door or another host that holds it (a door holds it for a
// few file operations), and every one reads or writes the file (the scans
// read the mapped file instead). Nothing here logs; failures come back in
// `err` or as the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/link_format.h"  // the entry layouts the door reads

namespace skyhost {

constexpr uint32_t kDefaultTableNodes = 256;
constexpr uint32_t kMaxTableNodes = 32767;  // node numbers are 16-bit in the session start
// The most nodes a server is set up for (the scans over every node are
// measured to there: bench_tables).
constexpr int kMaxServeNodes = 4096;
// The pause unit a host gives its doors unless told otherwise.
constexpr uint32_t kDefaultPauseMs = kTablesDefaultPauseMs;

struct Tables {
    std::string path;
    int fd = -1;
    uint32_t nodes = 0;
    uint32_t user_table = 0;
    uint32_t node_table = 0;
    // The file mapped: the scans over every node read memory, not a system
    // call per node. The user entries are written through it, word by word
    // under their sequence count; the rest goes through fd.
    unsigned char* map = nullptr;
    size_t map_size = 0;
};

// How a caller came to the node: one of serve's front doors, or the mode
// that runs the door for one caller.
enum class WayIn { telnet, ssh, web, rlogin, door32, stdio, play, count };
// Its name, as the sysop's tools show it: "telnet", "ssh", ...
const char* way_in_name(WayIn way);

// What the host writes into a node's entries for its caller.
struct NodeUser {
    std::string name;      // user_name, at most 31 characters
    std::string handle;    // user_handle, at most 31 characters
    std::string account;   // account_text, decimal
    char linefeed = 'Y';   // 'Y': a LF after every CR
    int16_t graphics = 1;  // above 0 for ANSI colour
    // Who the caller is to the host (the sysop's `who`; the door never
    // reads them): the way in, the member BBS's or the drop file's BBS's
    // tag, the address as the log has it. The session's start and the
    // caller's last key are stamped when the node is filled.
    WayIn way_in = WayIn::telnet;
    std::string via;      // at most 15 characters
    std::string address;  // at most 63 characters
};

// Opens the tables file, creating it (mode 0660) with `create_nodes` nodes
// when it does not exist, and maps it. 1 on success with `t` open; else
// `err` says why and `t` is closed. The header's pause unit is
// kTablesDefaultPauseMs in a file made here and is never changed: each
// host gives its own doors their unit in the session start (DoorSpec).
int tables_open(const std::string& path, uint32_t create_nodes, Tables& t, std::string& err);
// Unmaps and closes the file; the claims made through it stay (their own
// descriptors hold them).
void tables_close(Tables& t);

// The exclusive section shared with the doors: lock waits until no door or
// host holds it. Needs an open `t`; not nested (flock is per description).
void tables_lock(Tables& t);
// Leaves the section.
void tables_unlock(Tables& t);

// A node this host holds.
struct NodeClaim {
    int node = -1;
    int fd = -1;  // the open file description that holds the node's lock
};

// Makes room for `nodes` nodes (0..nodes-1): a file with fewer is laid out
// afresh with that many, inside the exclusive section, but only while no
// node is in use (the doors of held nodes have the old offsets). 1 on
// success (also when it had room); else `err` says why.
int tables_grow(Tables& t, uint32_t nodes, std::string& err);

// Claims node `wanted`, or the lowest free node from `first` up when
// `wanted` is negative, and clears its entries, in one section. 1 on
// success with `claim` filled (its descriptor holds the node until
// node_release); 0 when the node (or every node) is in use or beyond the
// file's nodes, with `err` saying so, and `claim` untouched.
int node_claim(Tables& t, int wanted, int first, NodeClaim& claim, std::string& err);

enum class ClaimResult {
    claimed,
    on_line,  // the user is on a node already: `on_node` says which
    busy,     // the node, or every node, is in use
    failed,   // the tables file cannot be used
};
// One user, one node: in one exclusive section, looks for the user's name
// on every held node, and only when it is on none claims a node (as
// node_claim) and fills both entries for `user`. Every mode claims its
// node this way, so two logins of one user can never both start a door.
// `claim` is filled only when claimed; `err` says why otherwise.
ClaimResult node_claim_user(Tables& t, int wanted, int first, const NodeUser& user,
                            NodeClaim& claim, int& on_node, std::string& err);
// Writes the caller's entries (user entry, graphics; program_name cleared),
// inside the section. Needs a node this host holds.
void node_fill(Tables& t, const NodeClaim& claim, const NodeUser& user);
// Clears program_name only, inside the section: the user is on the node but
// not in the game. Needs a node this host holds.
void node_clear_program(Tables& t, const NodeClaim& claim);
// Clears both entries and gives the node up, inside the section; `claim`
// is empty afterwards. Nothing for an empty claim.
void node_release(Tables& t, NodeClaim& claim);
// Clears the entries of every node nobody holds (left by a crashed host),
// inside the section.
void tables_sweep(Tables& t);
// The node on which a user with this user_name is (without regard to case,
// on a node somebody holds), or -1; inside the section.
int tables_find_user(Tables& t, const std::string& name);
// The caller of a held node typed a key at `now` (seconds since 1970): the
// entry's last input, under its sequence count and without the section
// (only the holder writes a held node's entry). Needs a node this host
// holds.
void node_touch(Tables& t, const NodeClaim& claim, int64_t now);

// A node in use as the sysop's `who` reads it, without the section.
struct NodeInUse {
    int node = 0;
    std::string name, handle, account;
    std::string way_in;  // "" from a host that keeps no such entry
    std::string via, address;
    int64_t since = 0, last_input = 0;  // seconds since 1970; 0: not known
};
// Opens the tables file at `path` for reading (it is never made here) and
// reads every node some host holds whose user entry names a caller, each
// entry copied whole under its sequence count; no section is taken, so a
// door or a host is never held up by it. An entry whose host is in the
// middle of a write is tried again until it is whole, for up to a second
// (a host stopped mid-write: the node is left out). 1 with `nodes` by node
// number; 0 with `err` when there is no such file or it is no tables file
// of this host.
int tables_in_use(const std::string& path, std::vector<NodeInUse>& nodes, std::string& err);

// Reads the program_name of a node ("" when out of range), inside the
// exclusive section.
std::string tables_program_name(Tables& t, int node);
// Reads a text field of a node's user entry ("" when the node or the field
// is out of range), inside the exclusive section.
std::string tables_user_field(Tables& t, int node, size_t offset, size_t width);

}  // namespace skyhost
