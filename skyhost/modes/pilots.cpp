// skyhost pilots GAME_DIR list | show N | set N FIELD=VALUE ... | remove N
// [--tables PATH] [--log FILE]: the sysop's editor over the account files.
//
// It works in the game directory as the door does, through the game's own
// record and files (data/: the record field by field, the account files,
// the busy locks) and what skypack does to remove a pilot (pack/). While
// callers may play (a host's tables file at --tables, GAME_DIR/skyhost.tables
// unless told otherwise), a change is one read-modify-write inside the
// exclusive section the doors use: the account is read again, the nodes'
// user entries and the busy lock are looked at, and the record is written
// back (flushed and renamed, as a save is) before the section ends, so that
// no door's save, duel or robbery comes between the look and the write. A
// pilot on a node (whose door may save over the change at any moment) or
// held in a duel is refused. Every change is logged with its old and new
// values. list and show read without a section: an account is replaced
// whole, so each read sees one whole record.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/account_file.h"
#include "data/busy_lock.h"
#include "data/catalog.h"
#include "data/game_config.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "link/host_link.h"
#include "link/link_format.h"
#include "link/platform_fs.h"
#include "pack/on_line.h"
#include "pack/pack.h"
#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/modes.h"

namespace skyhost {

namespace {

constexpr const char* kUsage =
    "usage: skyhost pilots GAME_DIR list | show N | set N FIELD=VALUE ... | remove N\n"
    "               [--tables PATH] [--log FILE]";

// One command's game directory (the working directory from here on) and
// the host beside it.
struct PilotsRun {
    HostTablesView host;  // fd -1: no host's tables file, nobody plays
};

// A field's text for the sysop's terminal: at most the field's width, with
// control bytes, backslashes and bytes above 126 as \xNN.
std::string shown(const unsigned char* field, size_t width) {
    std::string out;
    for (size_t i = 0; i < width && field[i] != 0; i++) {
        unsigned char c = field[i];
        if (c < 0x20 || c > 0x7E || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string catalog_name(const PilotField& f, int index) {
    const CatalogEntry* catalog =
        f.kind == PilotFieldKind::jet ? game.jet_catalog : game.weapon_catalog;
    return catalog_entry(catalog, index).name;
}

// A field's value as show prints it and the log names it.
std::string field_value(const PilotField& f, const unsigned char* image) {
    const unsigned char* at = image + f.offset;
    switch (f.kind) {
        case PilotFieldKind::text:
        case PilotFieldKind::call_sign:
        case PilotFieldKind::date:
            return '"' + shown(at, f.size) + '"';
        case PilotFieldKind::money:
            return std::to_string(get_u32(at));
        case PilotFieldKind::jet:
        case PilotFieldKind::weapon:
            return std::to_string(get_i16(at)) + " (" + catalog_name(f, get_i16(at)) + ")";
        case PilotFieldKind::fixed:
            if (f.size == 2 && f.offset == 0) return std::to_string(get_i16(at));
            break;
        case PilotFieldKind::number:
            return std::to_string(get_i16(at));
    }
    char bytes[16];
    snprintf(bytes, sizeof bytes, "%02X %02X", at[0], at[1]);
    return bytes;
}

// The pilot's number: 0..32767, as an account file's name holds it.
int pilot_number_of(const std::string& text, int& number, std::string& err) {
    long long value = -1;
    if (!parse_int(text, value) || value < 0 || value > 32767) {
        err = "a pilot's number is 0 to 32767, not " + text;
        return 0;
    }
    number = static_cast<int>(value);
    return 1;
}

// The account of pilot `number`: 1 with its path and what the file holds
// in `image` (the rest zero; `length` the bytes read); 0 when there is no
// such account, with `err` saying so.
int read_account(int number, char* path, unsigned char* image, long& length, std::string& err) {
    memset(image, 0, kPilotRecordSize);
    length = account_path(number, path) ? fs_read_file(path, image, kPilotRecordSize) : -1;
    if (length >= 0) return 1;
    err = errno == ENOENT ? "there is no pilot " + std::to_string(number) + " (no " + path + ")"
                          : std::string("cannot read ") + path + ": " + strerror(errno);
    return 0;
}

// --- set: one FIELD=VALUE, checked before anything is read ------------------------

struct Change {
    const PilotField* field = nullptr;
    unsigned char bytes[kQuipWidth] = {};  // the field's new bytes (f.size of them)
};

std::string field_names() {
    std::string names;
    for (const PilotField& f : pilot_fields())
        if (f.kind != PilotFieldKind::fixed)
            names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

int text_value(const PilotField& f, const std::string& value, Change& c, std::string& err) {
    bool control = std::any_of(value.begin(), value.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
    });
    if (f.kind == PilotFieldKind::call_sign && !call_sign_acceptable(value.c_str()))
        err =
            "call_sign takes 1 to 15 letters (A-Z, a-z), as enlistment does, not \"" + value + "\"";
    else if (f.kind == PilotFieldKind::date && !date_stamp_form(value.c_str()))
        err =
            "last_played takes a date stamp as the game writes it (MM/DD/ and the year less "
            "1900: today is " +
            std::string(date_stamp()) + "), not \"" + value + "\"";
    else if (value.size() > f.size || control)
        err = std::string(f.name) + " takes at most " + std::to_string(f.size) +
              " characters without control bytes";
    if (!err.empty()) return 0;
    memcpy(c.bytes, value.data(), value.size());  // the rest of the field NUL
    return 1;
}

int number_value(const PilotField& f, const std::string& value, Change& c, std::string& err) {
    long long n = 0;
    bool ok = parse_int(value, n);
    if (f.kind == PilotFieldKind::money) {
        if (!ok || n < 0 || n > 4294967295LL) {
            err = std::string(f.name) + " takes a whole number of gold from 0 to 4294967295, not " +
                  value;
            return 0;
        }
        put_u32(c.bytes, static_cast<uint32_t>(n));
        return 1;
    }
    if (!ok || n < f.min || n > f.max) {
        const char* what = f.kind == PilotFieldKind::jet      ? "the number of a jet, "
                           : f.kind == PilotFieldKind::weapon ? "the number of a weapon system, "
                                                              : "";
        err = std::string(f.name) + " takes " + what + std::to_string(f.min) + " to " +
              std::to_string(f.max) + ", not " + value;
        return 0;
    }
    put_i16(c.bytes, static_cast<int16_t>(n));
    return 1;
}

int parse_change(const std::string& arg, Change& c, std::string& err) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
        err = "set takes FIELD=VALUE, not " + arg;
        return 0;
    }
    std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
    c.field = pilot_field(name.c_str());
    if (c.field == nullptr) {
        err = "a pilot's record has no field " + name + "; its fields: " + field_names();
        return 0;
    }
    switch (c.field->kind) {
        case PilotFieldKind::fixed:
            err = name + (c.field->offset == 0
                              ? " is the number of the account file and is not changed"
                              : " bytes have no meaning in the game and are not changed");
            return 0;
        case PilotFieldKind::text:
        case PilotFieldKind::call_sign:
        case PilotFieldKind::date:
            return text_value(*c.field, value, c, err);
        case PilotFieldKind::number:
        case PilotFieldKind::jet:
        case PilotFieldKind::weapon:
        case PilotFieldKind::money:
            return number_value(*c.field, value, c, err);
    }
    return 0;
}

// The changes of the command line, each field once.
int parse_changes(const std::vector<std::string>& args, std::vector<Change>& changes,
                  std::string& err) {
    for (const std::string& arg : args) {
        Change c;
        if (!parse_change(arg, c, err)) return 0;
        for (const Change& before : changes)
            if (before.field == c.field) {
                err = std::string(c.field->name) + " is given twice";
                return 0;
            }
        changes.push_back(c);
    }
    return 1;
}

// What no single field's range says: a pilot at full strength has 10 hit
// points an airfield.
int record_consistent(const unsigned char* image, std::string& err) {
    int airfield = get_i16(image + pilot_field("airfield")->offset);
    int hit_points = get_i16(image + pilot_field("hit_points")->offset);
    if (hit_points <= 10 * airfield) return 1;
    err = "hit_points " + std::to_string(hit_points) + " is above the full strength at airfield " +
          std::to_string(airfield) + " (" + std::to_string(10 * airfield) + ")";
    return 0;
}

// Inside the section: "" when the pilot may be changed now, else why not.
std::string pilot_busy(const PilotsRun& run, int number, const PilotRecord& rec) {
    int node = node_of_pilot(run.host, number, rec);
    if (node == kNodeUnknown) return "the host's tables file " + run.host.path + " cannot be read";
    if (node >= 0)
        return "pilot " + std::to_string(number) + " is on node " + std::to_string(node) +
               "; try again once the pilot has left";
    if (pilot_held_in_duel(static_cast<int16_t>(number)))
        return "pilot " + std::to_string(number) +
               " is held in a duel on another node; try again in a few minutes";
    return "";
}

// --- the commands: the game directory is the working directory; each
// returns the exit code --------------------------------------------------------

int list_pilots(PilotsRun&, const std::vector<std::string>&) {
    std::vector<std::string> names;
    int users_fd = fs_open_search("USERS/*.ACC", names);
    if (users_fd < 0) return fail("the folder USERS of the game directory cannot be read");
    struct Row {
        int number;
        PilotRecord rec;
        long length;
    };
    std::vector<Row> rows;
    for (const std::string& name : names) {
        unsigned char image[kPilotRecordSize] = {};
        long length = fs_read_at(users_fd, name.c_str(), image, sizeof image);
        Row row{account_file_number(name.c_str()), PilotRecord{}, length};
        if (row.number < 0) continue;  // no pilot's file name
        decode_pilot(image, length < 0 ? 0 : static_cast<size_t>(length), row.rec);
        rows.push_back(row);
    }
    close(users_fd);
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.number < b.number; });
    if (rows.empty()) {
        printf("No pilots yet.\n");
        return 0;
    }
    printf("%5s  %-15s  %8s  %10s  %10s  %s\n", "PILOT", "CALL SIGN", "AIRFIELD", "CASH", "BANK",
           "LAST PLAYED");
    for (const Row& r : rows) {
        if (r.length < 0) {
            printf("%5d  (cannot be read)\n", r.number);
            continue;
        }
        const unsigned char* sign = reinterpret_cast<const unsigned char*>(r.rec.call_sign);
        const unsigned char* played = reinterpret_cast<const unsigned char*>(r.rec.last_played);
        printf("%5d  %-15s  %8d  %10u  %10u  %s%s\n", r.number, shown(sign, kCallSignWidth).c_str(),
               r.rec.airfield, r.rec.cash, r.rec.bank, shown(played, kLastPlayedWidth).c_str(),
               r.length < static_cast<long>(kPilotRecordSize) ? "  (damaged: short)" : "");
    }
    return 0;
}

int show_pilot(PilotsRun& run, const std::vector<std::string>& words) {
    int number = 0;
    char path[kPathSize];
    unsigned char image[kPilotRecordSize];
    long length = 0;
    std::string err;
    if (!pilot_number_of(words[0], number, err) || !read_account(number, path, image, length, err))
        return fail(err);
    for (const PilotField& f : pilot_fields())
        printf("%-17s %s\n", f.name, field_value(f, image).c_str());
    if (length < static_cast<long>(kPilotRecordSize))
        printf(
            "%s holds %ld bytes of %zu: a damaged record (set leaves it alone, remove deletes "
            "it).\n",
            path, length, kPilotRecordSize);
    PilotRecord rec{};
    decode_pilot(image, kPilotRecordSize, rec);
    int node = node_of_pilot(run.host, number, rec);
    if (node >= 0) printf("The pilot is on node %d.\n", node);
    return 0;
}

// The change inside one section: 1 with the record before and after it,
// else 0 with `err`.
int change_account(const PilotsRun& run, int number, const std::vector<Change>& changes,
                   unsigned char* before, unsigned char* after, std::string& err) {
    char path[kPathSize];
    long length = 0;
    host_begin_exclusive();
    int ok = read_account(number, path, before, length, err);
    if (ok && length < static_cast<long>(kPilotRecordSize)) {
        err = std::string(path) + " holds " + std::to_string(length) + " bytes of " +
              std::to_string(kPilotRecordSize) + ": set writes no made-up pilot over a damaged " +
              "record";
        ok = 0;
    }
    PilotRecord rec{};
    if (ok) {
        decode_pilot(before, kPilotRecordSize, rec);
        err = pilot_busy(run, number, rec);
        ok = err.empty();
    }
    if (ok) {
        memcpy(after, before, kPilotRecordSize);
        for (const Change& c : changes)
            memcpy(after + c.field->offset, c.bytes, c.field->size);
        ok = record_consistent(after, err);
    }
    if (ok) {
        decode_pilot(after, kPilotRecordSize, rec);
        ok = write_pilot_file(path, rec);
        if (!ok) err = std::string("cannot write ") + path + ": " + strerror(errno);
    }
    host_end_exclusive();
    return ok;
}

int set_pilot(PilotsRun& run, const std::vector<std::string>& words) {
    int number = 0;
    std::vector<Change> changes;
    std::string err;
    if (!pilot_number_of(words[0], number, err) ||
        !parse_changes(std::vector<std::string>(words.begin() + 1, words.end()), changes, err))
        return fail(err + "; nothing was changed");
    unsigned char before[kPilotRecordSize], after[kPilotRecordSize];
    if (!change_account(run, number, changes, before, after, err))
        return fail(err + "; nothing was changed");
    std::string what;
    for (const Change& c : changes)
        what += (what.empty() ? "" : ", ") + std::string(c.field->name) + " " +
                field_value(*c.field, before) + " -> " + field_value(*c.field, after);
    std::string sign = shown(after + pilot_field("call_sign")->offset, kCallSignWidth);
    log_line("pilots: pilot %d \"%s\" changed: %s", number, sign.c_str(), what.c_str());
    printf("Pilot %d (%s): %s.\n", number, sign.c_str(), what.c_str());
    return 0;
}

// The removal inside one section, as skypack deletes an account: the
// account and report files go, and when SR.sys line 17 says so the pilot's
// cash and bank go into the lottery pot. 1 with the record removed and the
// gold the pot got in `to_pot`.
int remove_account(const PilotsRun& run, int number, int keep_gold, PilotRecord& rec,
                   uint16_t& to_pot, std::string& err) {
    char path[kPathSize];
    unsigned char image[kPilotRecordSize];
    long length = 0;
    to_pot = 0;
    host_begin_exclusive();
    int ok = read_account(number, path, image, length, err);
    if (ok) {
        decode_pilot(image, kPilotRecordSize, rec);
        err = pilot_busy(run, number, rec);
        ok = err.empty();
    }
    if (ok) {
        std::string real = fs_resolve(path);
        delete_account(real.substr(real.rfind('/') + 1));
        uint16_t gold = keep_gold ? collect_gold(0, rec) : 0;
        int created = 0;
        if (gold > 0 && add_gold_to_pot(gold, created)) to_pot = gold;
    }
    host_end_exclusive();
    return ok;
}

int remove_pilot(PilotsRun& run, const std::vector<std::string>& words) {
    int number = 0;
    std::string err;
    if (!pilot_number_of(words[0], number, err)) return fail(err);
    int16_t pack_days = 0;
    int keep_gold = 0;
    if (!load_pack_config(pack_days, keep_gold))
        return fail(
            "SR.sys cannot be read, and its line 17 says where a removed pilot's gold "
            "goes; nothing was removed");
    PilotRecord rec{};
    uint16_t to_pot = 0;
    if (!remove_account(run, number, keep_gold, rec, to_pot, err))
        return fail(err + "; nothing was removed");
    std::string sign = shown(reinterpret_cast<const unsigned char*>(rec.call_sign), kCallSignWidth);
    log_line("pilots: pilot %d \"%s\" removed (cash %u, bank %u; %u gold to the lottery pot)",
             number, sign.c_str(), rec.cash, rec.bank, static_cast<unsigned>(to_pot));
    printf("Removed pilot %d (%s)%s", number, sign.c_str(), to_pot > 0 ? "; " : ".\n");
    if (to_pot > 0) printf("%u gold went to the lottery pot.\n", static_cast<unsigned>(to_pot));
    return 0;
}

constexpr int kMaxWords = 1000;  // set's FIELD=VALUE words: each field once in any case

struct PilotsCommand {
    const char* verb;
    int least, most;  // the words after the verb
    int (*run)(PilotsRun& run, const std::vector<std::string>& words);
};

const PilotsCommand kPilotsCommands[] = {
    {"list", 0, 0, list_pilots},
    {"show", 1, 1, show_pilot},
    {"set", 2, kMaxWords, set_pilot},
    {"remove", 1, 1, remove_pilot},
};

// The log for the changes: --log, else skyhost.log beside the tables file
// when standard error is a terminal (the sysop's own), else standard error
// (a script's, a timer's journal).
std::string log_path_for(const Args& a, const std::string& tables_path) {
    if (a.has("log")) return a.get("log");
    return isatty(2) ? dir_of(tables_path) + "/skyhost.log" : "";
}

}  // namespace

int run_pilots(int argc, char** argv) {
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, {"tables", "log"}, {}, a, err)) return fail(err);
    if (a.positional.size() < 2) return fail(kUsage);
    const PilotsCommand* command = nullptr;
    for (const PilotsCommand& c : kPilotsCommands)
        if (a.positional[1] == c.verb) command = &c;
    int words = static_cast<int>(a.positional.size()) - 2;
    if (command == nullptr || words < command->least || words > command->most) return fail(kUsage);
    GameDir dir;
    if (!game_dir_resolve(a.positional[0], dir, err)) return fail(err);
    std::string tables_path =
        std::filesystem::absolute(a.get("tables", dir.real + "/" + kTablesName)).string();
    if (!log_open(log_path_for(a, tables_path)))
        return fail("cannot open the log " + log_path_for(a, tables_path));
    if (chdir(dir.real.c_str()) != 0) return fail("cannot enter " + dir.real);
    game.game_dir[0] = '\0';  // the working directory
    build_catalog();
    PilotsRun run;
    if (!open_host_tables(tables_path, run.host, err)) return fail(err);
    int code =
        command->run(run, std::vector<std::string>(a.positional.begin() + 2, a.positional.end()));
    close_host_tables(run.host);
    return code;
}

}  // namespace skyhost
