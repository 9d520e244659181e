// skyhost who GAME_DIR [--json] [--tables PATH]: who is on line now, one
// row per node in use: the node, the user, the call sign once the user has
// enlisted a pilot, the front door (telnet, ssh, web, rlogin with the
// member BBS's tag, door32 with the BBS's tag, stdio, play), the address,
// since when and how long idle.
//
// Everything but the call sign comes from the tables file, read without
// the exclusive section (tables_in_use: each user entry copied whole under
// its sequence count), so that a look never holds up a door or a host. The
// call sign is the pilot's in the account file of the entry's account
// number, when that pilot is the user's (its host handle is the entry's,
// letter case aside): the file is replaced whole, so one read sees one
// record. Nobody on line prints nothing (and [] with --json), exit 0.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "pack/on_line.h"
#include "skyhost/core/common.h"
#include "skyhost/modes/modes.h"
#include "skyhost/registry/accounts.h"

namespace skyhost {

namespace {

constexpr const char* kUsage = "usage: skyhost who GAME_DIR [--json] [--tables PATH]";

struct Row {
    NodeInUse node;
    std::string call_sign;  // "" before the user has enlisted
};

// The pilot's call sign under the entry's account number, when that pilot
// is the entry's user's.
std::string call_sign_of(const std::string& users_dir, const NodeInUse& n) {
    long long number = -1;
    if (!parse_int(n.account, number) || number < 0 || number > kMaxAccount) return "";
    char name[32];
    snprintf(name, sizeof name, "/%08lld.ACC", number);
    std::string bytes;
    if (!read_file(users_dir + name, bytes) || bytes.size() < kPilotRecordSize) return "";
    PilotRecord p{};
    decode_pilot(reinterpret_cast<const unsigned char*>(bytes.data()), kPilotRecordSize, p);
    if (!same_field(p.host_handle, kHostHandleWidth, n.handle.c_str())) return "";
    char sign[kCallSignWidth + 1];
    field_for_screen(p.call_sign, kCallSignWidth, sign);
    return sign;
}

// "rlogin XA", "door32 BBS", "telnet"; "?" from a host that keeps no such
// entry.
std::string front_door(const NodeInUse& n) {
    if (n.way_in.empty()) return "?";
    return n.via.empty() ? n.way_in : n.way_in + " " + n.via;
}

std::string local_time(int64_t seconds, const char* format) {
    if (seconds <= 0) return "-";
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    localtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, format, &tm);
    return text;
}

std::string duration(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds >= 3600)
        snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                 static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                 static_cast<long long>(seconds % 60));
    return text;
}

void print_table(const std::vector<Row>& rows, int64_t now) {
    if (rows.empty()) return;
    printf("%4s  %-20s %-15s %-16s %-24s %-16s %s\n", "NODE", "USER", "CALL SIGN", "FRONT DOOR",
           "ADDRESS", "SINCE", "IDLE");
    for (const Row& r : rows) {
        const NodeInUse& n = r.node;
        printf("%4d  %-20s %-15s %-16s %-24s %-16s %s\n", n.node, n.name.c_str(),
               r.call_sign.empty() ? "-" : r.call_sign.c_str(), front_door(n).c_str(),
               n.address.empty() ? "-" : n.address.c_str(),
               local_time(n.since, "%Y-%m-%d %H:%M").c_str(),
               n.last_input > 0 ? duration(now - n.last_input).c_str() : "-");
    }
}

// A JSON string of bytes that are UTF-8 where they can be: other bytes
// become U+FFFD, control characters \u escapes.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; k++)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            out += "\\ufffd";
            i++;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
            i++;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out + "\"";
}

std::string utc_time(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

void print_json(const std::vector<Row>& rows, int64_t now) {
    printf("[");
    for (size_t i = 0; i < rows.size(); i++) {
        const NodeInUse& n = rows[i].node;
        printf(
            "%s\n  {\"node\": %d, \"user\": %s, \"account\": %s, \"call_sign\": %s, "
            "\"front_door\": %s, \"via\": %s, \"address\": %s, \"since\": %s, "
            "\"idle_seconds\": %s}",
            i == 0 ? "" : ",", n.node, json_string(n.name).c_str(), json_string(n.account).c_str(),
            rows[i].call_sign.empty() ? "null" : json_string(rows[i].call_sign).c_str(),
            n.way_in.empty() ? "null" : json_string(n.way_in).c_str(),
            n.via.empty() ? "null" : json_string(n.via).c_str(),
            n.address.empty() ? "null" : json_string(n.address).c_str(),
            n.since > 0 ? json_string(utc_time(n.since)).c_str() : "null",
            n.last_input > 0 ? std::to_string(std::max<int64_t>(0, now - n.last_input)).c_str()
                             : "null");
    }
    printf("%s]\n", rows.empty() ? "" : "\n");
}

}  // namespace

int run_who(int argc, char** argv) {
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, {"tables"}, {"json"}, a, err)) return fail(err);
    if (a.positional.size() != 1) return fail(kUsage);
    GameDir game;
    if (!game_dir_resolve(a.positional[0], game, err)) return fail(err);
    std::string tables_path =
        std::filesystem::absolute(a.get("tables", game.real + "/" + kTablesName)).string();
    if (!std::filesystem::exists(tables_path))
        return fail("there is no tables file " + tables_path + ": no host has run on " + game.real +
                    (a.has("tables") ? "" : ", or its hosts name another with --tables"));
    std::vector<NodeInUse> nodes;
    if (!tables_in_use(tables_path, nodes, err)) return fail(err);
    std::vector<Row> rows;
    std::string users_dir = users_folder(game.real);
    for (const NodeInUse& n : nodes)
        rows.push_back({n, call_sign_of(users_dir, n)});
    int64_t now = time(nullptr);
    if (a.has("json"))
        print_json(rows, now);
    else
        print_table(rows, now);
    return 0;
}

}  // namespace skyhost
