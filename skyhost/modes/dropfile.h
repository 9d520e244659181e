// Drop files that BBS software writes for a door: DOOR32.SYS, DOOR.SYS (the
// 52-line form and the older 31-line one), DORINFOn.DEF and CHAIN.TXT. A
// file is known by its name in any case, a file of another name by its
// content; a node directory is searched for one by name (DOOR32.SYS first:
// it is the one that can hand over a socket).
//
// What the door needs from each: the caller's name and alias, the user
// record (the account number; DORINFOn.DEF has none), the time left, ANSI
// or not, the node number and where the caller is. Values that BBS
// software fills in badly are made usable by the rules below
// (minutes_left, node_number) rather than refused; a file without the lines
// or the numbers that decide who the caller is and where (the record, the
// comm type) is refused with one line.
#pragma once

#include <string>

#include "skyhost/node/charset.h"

namespace skyhost {

constexpr long long kMaxMinutesLeft = 1440;  // a day

struct DropInfo {
    std::string format;      // "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF" ..., "CHAIN.TXT"
    int comm_type = 0;       // 0 local, 1 serial, 2 telnet; only DOOR32.SYS hands over a socket
    long long handle = -1;   // DOOR32.SYS line 2: the socket for type 2
    std::string bbs_name;    // DOOR32.SYS, DORINFOn.DEF and CHAIN.TXT
    std::string sysop_name;  // DOOR.SYS, DORINFOn.DEF and CHAIN.TXT
    bool has_record = true;  // DORINFOn.DEF names no user record
    long long record = 0;    // the user record number: the account number
    std::string real_name;
    std::string handle_name;  // alias
    long long minutes = 0;    // minutes left, 1..kMaxMinutesLeft; 0: no limit known
    int graphics = 0;         // 1: ANSI or more
    long long node = -1;      // the node number; -1: none known (the lowest free node)
    std::string notes;        // what the rules made of bad values: log lines, one a line
};

// Finds the drop file: `path` itself, or the same name in another case, or,
// when `path` is a directory, the drop file inside it (door32.sys, door.sys,
// chain.txt, dorinfo*.def in that order, any case). "" when there is none.
std::string find_drop_file(const std::string& path);

// Parses the text of a drop file whose file name is `name` (the format is
// chosen by the name, or by the content for another name). CR LF or LF line
// ends. 1 on success; else `err` holds one line saying what is wrong.
int parse_drop_file(const std::string& name, const std::string& text, DropInfo& info,
                    std::string& err);

// Finds, reads and parses the drop file that `arg` names (a file or a node
// directory); `path` is the file read. 1 on success, else `err` says why.
int read_drop_file(const std::string& arg, std::string& path, DropInfo& info, std::string& err);

// The minutes left as a drop file writes them (`text`; `seconds`: the file
// counts seconds, as CHAIN.TXT does). 0, a negative number, a missing or
// unreadable value mean that no limit is known, and give 0 (the host's idle
// limit and the game's own daily limits still hold); anything above a day,
// such as the 32767 of an overflowed "unlimited", is held to a day; 546 is
// taken as it is. `note` says what was made of a value not taken as it is.
long long minutes_left(const std::string& text, bool seconds, std::string& note);

// The node number as written, or -1 (none known: the lowest free node) when
// it is missing, unreadable or outside 0..32767; `note` says so.
long long node_number(const std::string& text, std::string& note);

// The names go to the tables, the log and other callers' screens: without
// control characters (printable_text; CR, LF and the like), trimmed, each
// standing in for the other when empty; so does the BBS name. 0 when
// nothing printable is left of either name.
int printable_names(DropInfo& d, Charset charset, std::string& err);

}  // namespace skyhost
