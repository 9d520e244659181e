#include "skyhost/modes/dropfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"

namespace skyhost {

namespace {

// No drop file is anywhere near this long; a longer file is none.
constexpr size_t kMaxDropFileBytes = 64 * 1024;

using Lines = std::vector<std::string>;

enum class Format { door32, door_sys, chain, dorinfo, unknown };

// The names a node directory is searched for, in this order; DORINFOn.DEF
// (any n) comes last.
const char* const kNames[] = {"door32.sys", "door.sys", "chain.txt"};
const Format kNamed[] = {Format::door32, Format::door_sys, Format::chain};

// DORINFOn.DEF, n a digit or a letter.
bool dorinfo_name(const std::string& name) {
    std::string n = to_lower(name);
    if (n.size() != 12 || n.compare(0, 7, "dorinfo") != 0 || n.compare(8, 4, ".def") != 0)
        return false;
    return (n[7] >= '0' && n[7] <= '9') || (n[7] >= 'a' && n[7] <= 'z');
}

// Where a file of this name comes in a node directory's search; -1: no
// drop file's name.
int name_rank(const std::string& name) {
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; i++)
        if (iequals(name, kNames[i])) return static_cast<int>(i);
    return dorinfo_name(name) ? 3 : -1;
}

Format format_of_name(const std::string& name) {
    int rank = name_rank(name);
    if (rank < 0) return Format::unknown;
    return rank < 3 ? kNamed[rank] : Format::dorinfo;
}

// Line n (from 1), "" when the file is shorter.
std::string line(const Lines& lines, size_t n) {
    return n >= 1 && n <= lines.size() ? lines[n - 1] : "";
}

// A line as a message quotes it: cut, and escaped for a refusal, which
// goes to the BBS's console as it is (log lines are escaped when written).
std::string quoted(const std::string& text, bool escape = true) {
    constexpr size_t kShown = 40;
    std::string shown = text.substr(0, kShown);
    std::string out = "\"";
    out += escape ? log_escaped(shown) : shown;
    out += text.size() > kShown ? "...\"" : "\"";
    return out;
}

// COMn (with a colon when `colon`), any case.
bool com_port(const std::string& text, bool colon) {
    std::string t = to_lower(trim(text));
    if (colon && !t.empty() && t.back() == ':') t.pop_back();
    if (t.size() < 4 || t.compare(0, 3, "com") != 0) return false;
    return t.find_first_not_of("0123456789", 3) == std::string::npos;
}

bool local_port(const std::string& text) {
    std::string t = to_lower(trim(text));
    return t == "com0" || t == "com0:";
}

// What a file of no known name holds: DOOR.SYS starts with its COM port,
// DORINFOn.DEF has it in line 4, CHAIN.TXT has the alias in line 2 where
// DOOR32.SYS has its comm handle.
Format format_of_content(const Lines& lines) {
    long long v = 0;
    if (com_port(line(lines, 1), true)) return Format::door_sys;
    if (com_port(line(lines, 4), false)) return Format::dorinfo;
    if (lines.size() >= 14 && !parse_int(line(lines, 2), v)) return Format::chain;
    return Format::door32;
}

int number_line(const Lines& lines, size_t n, long long& v, const DropInfo& d, const char* what,
                std::string& err) {
    if (parse_int(line(lines, n), v)) return 1;
    err = d.format + ": line " + std::to_string(n) + " (" + what +
          ") is not a number: " + quoted(line(lines, n));
    return 0;
}

// 1 when the file has the lines its format cannot do without.
int has_lines(const Lines& lines, size_t needed, const DropInfo& d, std::string& err) {
    if (lines.size() >= needed) return 1;
    err = d.format + ": " + std::to_string(lines.size()) + " lines, at least " +
          std::to_string(needed) + " are needed";
    return 0;
}

void add_note(DropInfo& d, size_t n, const std::string& note) {
    if (!note.empty()) d.notes += d.format + ": line " + std::to_string(n) + ": " + note + "\n";
}

void take_minutes(DropInfo& d, const Lines& lines, size_t n, bool seconds) {
    std::string note;
    d.minutes = minutes_left(line(lines, n), seconds, note);
    add_note(d, n, note);
}

void take_node(DropInfo& d, const Lines& lines, size_t n) {
    std::string note;
    d.node = node_number(line(lines, n), note);
    add_note(d, n, note);
}

// DOOR32.SYS: 1 comm type, 2 comm handle, 3 baud, 4 BBS name, 5 user
// record, 6 real name, 7 handle, 8 security, 9 minutes left, 10 emulation
// (0 plain, 1 and up ANSI), 11 node.
int parse_door32(const Lines& lines, DropInfo& d, std::string& err) {
    if (!has_lines(lines, 10, d, err)) return 0;
    long long comm = 0, emulation = 0;
    if (!number_line(lines, 1, comm, d, "comm type", err)) return 0;
    if (comm < 0 || comm > 2) {
        err = d.format + ": line 1 (comm type) must be 0, 1 or 2, not " + quoted(lines[0]);
        return 0;
    }
    d.comm_type = static_cast<int>(comm);
    if (!number_line(lines, 2, d.handle, d, "comm handle", err)) return 0;
    d.bbs_name = lines[3];
    if (!number_line(lines, 5, d.record, d, "user record", err)) return 0;
    d.real_name = lines[5];
    d.handle_name = lines[6];
    take_minutes(d, lines, 9, false);
    if (!number_line(lines, 10, emulation, d, "emulation", err)) return 0;
    d.graphics = emulation >= 1 ? 1 : 0;
    take_node(d, lines, 11);
    return 1;
}

// DOOR.SYS, 52 lines or the older 31: 1 COM port (COM0: local), 4 node,
// 10 name, 19 minutes left, 20 GR/NG/7E/RIP, 26 user record, 35 the sysop's
// name, 36 alias (the 52-line form).
int parse_door_sys(const Lines& lines, DropInfo& d, std::string& err) {
    if (!has_lines(lines, 26, d, err)) return 0;
    d.comm_type = local_port(lines[0]) ? 0 : 1;
    take_node(d, lines, 4);
    d.real_name = lines[9];
    take_minutes(d, lines, 19, false);
    std::string graphics = to_lower(trim(lines[19]));
    if (graphics != "gr" && graphics != "ng" && graphics != "7e" && graphics != "rip") {
        err = d.format + ": line 20 (graphics) must be GR, NG, 7E or RIP, not " + quoted(lines[19]);
        return 0;
    }
    d.graphics = graphics == "gr" || graphics == "rip" ? 1 : 0;
    if (!number_line(lines, 26, d.record, d, "user record", err)) return 0;
    d.sysop_name = line(lines, 35);
    d.handle_name = line(lines, 36);
    return 1;
}

// CHAIN.TXT: 1 user number, 2 alias, 3 real name, 14 ANSI (1 or 0), 16
// seconds left, 21 "KB" for a local caller, 23 BBS name, 24 the sysop's
// name. It names no node.
int parse_chain(const Lines& lines, DropInfo& d, std::string& err) {
    if (!has_lines(lines, 14, d, err)) return 0;
    long long ansi = 0;
    if (!number_line(lines, 1, d.record, d, "user number", err)) return 0;
    d.handle_name = lines[1];
    d.real_name = lines[2];
    if (!number_line(lines, 14, ansi, d, "ANSI", err)) return 0;
    d.graphics = ansi >= 1 ? 1 : 0;
    take_minutes(d, lines, 16, true);
    d.comm_type = iequals(trim(line(lines, 21)), "KB") ? 0 : 1;
    d.bbs_name = line(lines, 23);
    d.sysop_name = line(lines, 24);
    return 1;
}

// The node of DORINFOn.DEF: 2 to 9, 0 for 10, A to Z for 11 to 36. Many
// packages write DORINFO1.DEF on every node, so that name names none.
long long dorinfo_node(const std::string& name) {
    if (!dorinfo_name(name)) return -1;
    char n = to_lower(name)[7];
    if (n >= '2' && n <= '9') return n - '0';
    if (n == '0') return 10;
    if (n >= 'a' && n <= 'z') return 11 + (n - 'a');
    return -1;
}

// DORINFOn.DEF: 1 BBS name, 2 and 3 the sysop's first and last name, 4 COM
// port (COM0 local), 7 and 8 the caller's first and last name ("NLN": none),
// 10 graphics (0 plain, 1 and up ANSI), 12 minutes left. It names no user
// record: the account is the registry's for the caller's name.
int parse_dorinfo(const std::string& name, const Lines& lines, DropInfo& d, std::string& err) {
    if (!has_lines(lines, 10, d, err)) return 0;
    long long graphics = 0;
    d.bbs_name = lines[0];
    d.sysop_name = trim(trim(lines[1]) + " " + trim(lines[2]));
    d.comm_type = local_port(lines[3]) ? 0 : 1;
    std::string last = trim(lines[7]);
    if (iequals(last, "NLN")) last.clear();
    d.real_name = trim(trim(lines[6]) + " " + last);
    if (!number_line(lines, 10, graphics, d, "graphics", err)) return 0;
    d.graphics = graphics >= 1 ? 1 : 0;
    take_minutes(d, lines, 12, false);
    d.has_record = false;
    d.node = dorinfo_node(name);
    return 1;
}

const char* format_label(Format f) {
    switch (f) {
        case Format::door32:
            return "DOOR32.SYS";
        case Format::door_sys:
            return "DOOR.SYS";
        case Format::chain:
            return "CHAIN.TXT";
        default:
            return "DORINFO1.DEF";
    }
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The drop file of a directory: the entry of the lowest rank, of two of the
// same rank the first by name.
std::string search_directory(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string best;
    int best_rank = -1;
    while (struct dirent* e = readdir(d)) {
        int rank = name_rank(e->d_name);
        if (rank < 0) continue;
        if (best_rank < 0 || rank < best_rank || (rank == best_rank && best > e->d_name)) {
            best = e->d_name;
            best_rank = rank;
        }
    }
    closedir(d);
    return best.empty() ? "" : (dir == "/" ? "" : dir) + "/" + best;
}

// A count as drop files write it: an optional sign and digits, and an
// optional fraction, which is dropped ("3600.00" seconds).
int parse_count(const std::string& text, long long& v) {
    std::string t = trim(text);
    size_t dot = t.find('.');
    if (dot != std::string::npos) {
        if (t.find_first_not_of("0123456789", dot + 1) != std::string::npos) return 0;
        t.erase(dot);
    }
    return parse_int(t, v);
}

}  // namespace

std::string find_drop_file(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? search_directory(path) : path;
    return find_nocase(dir_of(path), base_of(path));
}

long long minutes_left(const std::string& text, bool seconds, std::string& note) {
    note.clear();
    long long v = 0;
    if (!parse_count(text, v) || v <= 0) {
        note = "time left " + quoted(text, false) +
               ": no limit known (the idle limit and the game's daily limits still hold)";
        return 0;
    }
    long long minutes = seconds ? v / 60 + (v % 60 != 0) : v;
    if (minutes > kMaxMinutesLeft) {
        note = "time left " + quoted(text, false) + " held to a day (" +
               std::to_string(kMaxMinutesLeft) + " minutes)";
        return kMaxMinutesLeft;
    }
    return minutes;
}

long long node_number(const std::string& text, std::string& note) {
    note.clear();
    long long v = -1;
    if (parse_int(text, v) && v >= 0 && v <= 32767) return v;
    note = "node number " + quoted(text, false) + " cannot be used: the lowest free node is taken";
    return -1;
}

int parse_drop_file(const std::string& name, const std::string& text, DropInfo& d,
                    std::string& err) {
    d = DropInfo{};
    Lines lines = split_lines(text);
    if (lines.empty()) {
        err = "the drop file is empty";
        return 0;
    }
    std::string base = base_of(name);
    Format f = format_of_name(base);
    if (f == Format::unknown) f = format_of_content(lines);
    d.format = f == Format::dorinfo && dorinfo_name(base) ? upper(base) : format_label(f);
    int ok = 0;
    switch (f) {
        case Format::door32:
            ok = parse_door32(lines, d, err);
            break;
        case Format::door_sys:
            ok = parse_door_sys(lines, d, err);
            break;
        case Format::chain:
            ok = parse_chain(lines, d, err);
            break;
        default:
            ok = parse_dorinfo(base, lines, d, err);
            break;
    }
    if (!ok) return 0;
    if (d.record < 0) {
        err = d.format + ": user record " + std::to_string(d.record) + " is negative";
        return 0;
    }
    return 1;
}

int read_drop_file(const std::string& arg, std::string& path, DropInfo& d, std::string& err) {
    path = find_drop_file(arg);
    struct stat st;
    bool dir = stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (path.empty()) {
        err = dir ? "no drop file (DOOR32.SYS, DOOR.SYS, CHAIN.TXT, DORINFOn.DEF) in " + arg
                  : "cannot find the drop file " + arg;
        return 0;
    }
    std::string text;
    // Only a regular file is opened: a FIFO of that name would block.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !read_file(path, text)) {
        err = "cannot read the drop file " + path;
        return 0;
    }
    if (text.size() > kMaxDropFileBytes) {
        err = path + ": " + std::to_string(text.size()) + " bytes, too long for a drop file";
        return 0;
    }
    if (!parse_drop_file(path, text, d, err)) {
        err = path + ": " + err;
        return 0;
    }
    return 1;
}

int printable_names(DropInfo& d, Charset charset, std::string& err) {
    for (std::string* text : {&d.real_name, &d.handle_name, &d.bbs_name, &d.sysop_name})
        *text = trim(printable_text(*text, charset));
    if (d.real_name.empty()) d.real_name = d.handle_name;
    if (d.handle_name.empty()) d.handle_name = d.real_name;
    if (!d.real_name.empty()) return 1;
    err = d.format + ": the user's name and alias hold nothing printable";
    return 0;
}

}  // namespace skyhost
