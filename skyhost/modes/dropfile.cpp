#include "skyhost/modes/dropfile.h"

#include <sys/stat.h>

#include <vector>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

int number_line(const std::vector<std::string>& lines, size_t n, long long& v,
                const std::string& format, const char* what, std::string& err) {
    if (parse_int(lines[n - 1], v)) return 1;
    err = format + ": line " + std::to_string(n) + " (" + what + ") is not a number: \"" +
          lines[n - 1] + "\"";
    return 0;
}

// 1 when the file has the lines its format needs; else `err` says how many
// it has.
int has_lines(const std::vector<std::string>& lines, size_t needed, const std::string& format,
              const char* wanted, std::string& err) {
    if (lines.size() >= needed) return 1;
    err = format + ": " + std::to_string(lines.size()) + " lines, " + wanted;
    return 0;
}

int parse_door32(const std::vector<std::string>& lines, DropInfo& d, std::string& err) {
    d.format = "DOOR32.SYS";
    if (!has_lines(lines, 11, d.format, "11 are needed", err)) return 0;
    long long comm = 0, emulation = 0;
    if (!number_line(lines, 1, comm, d.format, "comm type", err)) return 0;
    if (comm < 0 || comm > 2) {
        err = "DOOR32.SYS: line 1 (comm type) must be 0, 1 or 2, not " + trim(lines[0]);
        return 0;
    }
    d.comm_type = static_cast<int>(comm);
    if (!number_line(lines, 2, d.handle, d.format, "comm handle", err)) return 0;
    d.bbs_name = trim(lines[3]);
    if (!number_line(lines, 5, d.record, d.format, "user record", err)) return 0;
    d.real_name = trim(lines[5]);
    d.handle_name = trim(lines[6]);
    if (!number_line(lines, 8, d.security, d.format, "security level", err)) return 0;
    if (!number_line(lines, 9, d.minutes, d.format, "minutes left", err)) return 0;
    if (!number_line(lines, 10, emulation, d.format, "emulation", err)) return 0;
    if (!number_line(lines, 11, d.node, d.format, "node number", err)) return 0;
    d.graphics = emulation >= 1 ? 1 : 0;
    return 1;
}

int parse_door_sys(const std::vector<std::string>& lines, DropInfo& d, std::string& err) {
    d.format = "DOOR.SYS";
    if (!has_lines(lines, 26, d.format, "at least 26 are needed", err)) return 0;
    std::string port = to_lower(trim(lines[0]));
    d.comm_type = port == "com0:" || port == "com0" ? 0 : 1;
    if (!number_line(lines, 4, d.node, d.format, "node number", err)) return 0;
    d.real_name = trim(lines[9]);
    if (!number_line(lines, 15, d.security, d.format, "security level", err)) return 0;
    if (!number_line(lines, 19, d.minutes, d.format, "minutes left", err)) return 0;
    std::string graphics = to_lower(trim(lines[19]));
    if (graphics != "gr" && graphics != "ng" && graphics != "7e" && graphics != "rip") {
        err = "DOOR.SYS: line 20 (graphics) must be GR, NG, 7E or RIP, not \"" + lines[19] + "\"";
        return 0;
    }
    d.graphics = graphics == "gr" || graphics == "rip" ? 1 : 0;
    if (!number_line(lines, 26, d.record, d.format, "user record", err)) return 0;
    if (lines.size() >= 36) d.handle_name = trim(lines[35]);
    if (lines.size() >= 35) d.sysop_name = trim(lines[34]);
    return 1;
}

}  // namespace

std::string find_drop_file(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return path;
        std::string found = find_nocase(path, "door32.sys");
        if (found.empty()) found = find_nocase(path, "door.sys");
        return found;
    }
    return find_nocase(dir_of(path), base_of(path));
}

long long sane_minutes(long long value, bool& were_seconds, bool& clamped) {
    were_seconds = clamped = false;
    if (value > 1440) {
        were_seconds = true;
        value /= 60;
    }
    if (value > 1440) {
        clamped = true;
        value = 1440;
    }
    if (value < 1) {
        clamped = true;
        value = 1;
    }
    return value;
}

int parse_drop_file(const std::string& text, DropInfo& info, std::string& err) {
    std::vector<std::string> lines = split_lines(text);
    if (lines.empty()) {
        err = "the drop file is empty";
        return 0;
    }
    std::string first = to_lower(trim(lines[0]));
    bool door_sys =
        first.size() >= 4 && first.compare(0, 3, "com") == 0 && first[3] >= '0' && first[3] <= '9';
    int ok = door_sys ? parse_door_sys(lines, info, err) : parse_door32(lines, info, err);
    if (!ok) return 0;
    if (info.real_name.empty() && info.handle_name.empty()) {
        err = info.format + ": the user's name and handle are both empty";
        return 0;
    }
    if (info.real_name.empty()) info.real_name = info.handle_name;
    if (info.handle_name.empty()) info.handle_name = info.real_name;
    if (info.node < 0 || info.node > 32767) {
        err = info.format + ": node number " + std::to_string(info.node) + " is out of range";
        return 0;
    }
    if (info.record < 0) {
        err = info.format + ": user record " + std::to_string(info.record) + " is negative";
        return 0;
    }
    info.minutes = sane_minutes(info.minutes, info.minutes_were_seconds, info.minutes_clamped);
    return 1;
}

}  // namespace skyhost
