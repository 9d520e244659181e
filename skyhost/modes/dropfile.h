// Drop files written by other BBS software for a door: DOOR32.SYS (11
// lines) and DOOR.SYS (the 52-line format; the first 26 lines are needed).
#pragma once

#include <string>

namespace skyhost {

struct DropInfo {
    std::string format;      // "DOOR32.SYS" or "DOOR.SYS"
    int comm_type = 0;       // 0 local, 1 serial, 2 telnet
    long long handle = -1;   // comm handle: the socket for type 2
    std::string bbs_name;    // DOOR32.SYS line 4
    std::string sysop_name;  // DOOR.SYS line 35
    long long record = 0;    // user record number: the account number
    std::string real_name;
    std::string handle_name;  // alias
    long long security = 0;
    long long minutes = 0;  // minutes left, after the checks below
    bool minutes_were_seconds = false;
    bool minutes_clamped = false;
    int graphics = 0;  // 1: ANSI or more
    long long node = 0;
};

// Finds the drop file: `path` itself, or the same name in another case, or,
// when `path` is a directory, door32.sys or door.sys inside it (any case).
std::string find_drop_file(const std::string& path);

// Parses the file's text (CR LF or LF line ends). 1 on success; else `err`
// holds one line saying what is wrong.
int parse_drop_file(const std::string& text, DropInfo& info, std::string& err);

// Minutes left as the BBS wrote them, made sensible: above 1440 they are
// seconds; what still makes no sense is held to 1..1440.
long long sane_minutes(long long value, bool& were_seconds, bool& clamped);

}  // namespace skyhost
