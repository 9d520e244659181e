// skyhost scores GAME_DIR [--tag TAG] [--ansi FILE] [--ascii FILE]: the score bulletins
// that a BBS shows in its bulletins menu or at log-off. Each holds the
// roster of every pilot as LIST shows it (data/roster.h: the same heading,
// rows and order), paged at 24 lines with the heading on every page: once
// in code page 437 with the game's colours (SCORES.ANS), once in plain
// ASCII (SCORES.ASC: no escape byte, box characters as '-' and '=', at
// most 79 columns). A sysop runs it from the nightly event after skypack.
//
// The accounts are read as LIST reads them, through the game's own account
// scan and without an exclusive section, from the game directory as the
// working directory (a failure to read an account goes to SKYRAID.ERR
// there, as the door's do). skyhost serve's web front door reads the same
// roster for its scoreboard (web_scores_reader, net/web_scores.h), from
// its web thread and by the directory's path. Each bulletin is written to a temporary file
// and renamed over the old one, and only when the whole roster was read
// and both files were written: a roster that cannot be read, or a bulletin
// that cannot be written, replaces nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/account_scan.h"
#include "data/catalog.h"
#include "data/game_state.h"
#include "data/roster.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"
#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/modes.h"
#include "skyhost/node/charset.h"
#include "skyhost/registry/bbs_members.h"

namespace skyhost {

namespace {

constexpr int kPageLines = 24;
constexpr int kHeadingLines = 3;

// `name` as a path that still holds after the change of directory.
std::string absolute(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return name;
    return std::string(cwd) + "/" + name;
}

// The tag of a member BBS's pilot (its host handle "[TAG]name"), "" for
// any other pilot.
std::string bbs_of(const PilotRecord& pilot) {
    std::string handle(pilot.host_handle, strnlen(pilot.host_handle, kHostHandleWidth));
    size_t close = handle.find(']');
    if (handle.empty() || handle[0] != '[' || close == std::string::npos) return "";
    std::string tag = handle.substr(1, close - 1);
    return tag_problem(tag).empty() ? tag : "";
}

// The pilots of the roster in LIST's order: every one, or with `tag` those
// of that member BBS. 0 when the accounts cannot be read.
int read_roster(const std::string& tag, std::vector<PilotRecord>& pilots, std::string& err) {
    std::vector<std::string> names;
    if (!fs_find_files((std::string(::game.game_dir) + "USERS/*.ACC").c_str(), names)) {
        err = "the folder USERS of the game directory cannot be read";
        return 0;
    }
    if (names.empty()) return 1;  // no pilot yet: the heading alone
    const ScanRule rule = {ScanFailure::retry_then_skip, 0, nullptr};
    int read = account_scan(rule, [&](const char*, PilotRecord& pilot) {
        if (tag.empty() || iequals(bbs_of(pilot), tag)) pilots.push_back(pilot);
        return 1;
    });
    if (!read) err = "the accounts in USERS cannot be read";
    return read;
}

// The roster in the game's colour codes, paged: a page is the heading and
// up to 21 rows; with `bbs`, in the league's form.
std::string roster_pages(const std::vector<PilotRecord>& pilots, bool bbs) {
    door_link.ansi = 1;  // the box rule, as a node with colour has it
    RosterHeading head = roster_heading(screen_rule(), bbs);
    std::string heading = head.rule_above + head.titles + head.rule_below;
    std::string text = heading;
    for (size_t i = 0; i < pilots.size(); i++) {
        if (i > 0 && i % (kPageLines - kHeadingLines) == 0) text += "\r" + heading;
        text += bbs ? roster_row(pilots[i], bbs_of(pilots[i]).c_str()) : roster_row(pilots[i]);
    }
    return text;
}

// The text with its colour codes made ANSI sequences (or dropped), each CR
// that starts a line a CR LF that ends the one before.
std::string bulletin_bytes(const std::string& text, int colour) {
    std::vector<char> out(text.size() * 8 + 16);
    int n = translate_colour(text.c_str(), out.data(), static_cast<int>(out.size()), colour);
    std::string lines;
    for (int i = 0; i < n; i++) {
        if (out[i] == '\r')
            lines += "\r\n";
        else
            lines += out[i];
    }
    return lines;
}

struct Bulletin {
    std::string path;  // resolved
    std::string bytes;
    std::string temp;  // written and flushed, not yet renamed
};

// Both bulletins are written to temporary files first and renamed only
// when both are whole: a failure leaves both old files as they were.
int write_bulletins(std::vector<Bulletin>& bulletins, std::string& err) {
    for (Bulletin& b : bulletins)
        if (err.empty() && !fs_write_temp(b.path, b.bytes.data(), b.bytes.size(), b.temp))
            err = "cannot write " + b.path;
    for (Bulletin& b : bulletins) {
        if (b.temp.empty()) continue;
        if (err.empty() && rename(b.temp.c_str(), b.path.c_str()) == 0) {
            fs_flush_directory_of(b.path);
            continue;
        }
        if (err.empty()) err = "cannot rename " + b.temp + " to " + b.path;
        unlink(b.temp.c_str());
    }
    return err.empty();
}

// Code page 437 text as UTF-8.
std::string utf8(const std::string& cp437) {
    std::string out;
    cp437_to_utf8(reinterpret_cast<const unsigned char*>(cp437.data()), cp437.size(), out);
    return out;
}

// The scoreboard's roster: every pilot, one page, in the league's form once
// a member BBS's pilot is among them.
int read_web_scores(Scores& out) {
    std::vector<PilotRecord> roster;
    std::string err;
    if (!read_roster("", roster, err)) return 0;
    bool bbs = std::any_of(roster.begin(), roster.end(),
                           [](const PilotRecord& p) { return !bbs_of(p).empty(); });
    RosterHeading head = roster_heading(screen_rule(), bbs);
    std::string text = head.rule_above + head.titles + head.rule_below;
    for (const PilotRecord& p : roster) {
        std::string tag = bbs_of(p);
        text += bbs ? roster_row(p, tag.c_str()) : roster_row(p);
        char call_sign[kCallSignWidth + 1];
        field_for_screen(p.call_sign, kCallSignWidth, call_sign);
        out.pilots.push_back({utf8(call_sign), utf8(catalog_entry(::game.jet_catalog, p.jet).name),
                              utf8(catalog_entry(::game.weapon_catalog, p.weapon).name),
                              p.dead ? "Dead" : "Alive", p.airfield, tag});
    }
    std::vector<char> ansi(text.size() * 8 + 16);
    int n = translate_colour((text + "^0").c_str(), ansi.data(), static_cast<int>(ansi.size()), 1);
    std::string lines(ansi.data(), static_cast<size_t>(n));
    out.screen = utf8(lines);
    std::replace(out.screen.begin(), out.screen.end(), '\r', '\n');
    out.screen += '\n';
    return 1;
}

}  // namespace

int run_scores(int argc, char** argv) {
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, {"ansi", "ascii", "tag"}, {}, a, err)) return fail(err);
    if (a.positional.size() != 1)
        return fail("usage: skyhost scores GAME_DIR [--tag TAG] [--ansi FILE] [--ascii FILE]");
    std::string tag = a.get("tag");
    if (a.has("tag") && !tag_problem(tag).empty()) return fail("--tag: " + tag_problem(tag));
    GameDir game;
    if (!game_dir_resolve(a.positional[0], game, err)) return fail(err);
    std::string file_tag = tag;
    for (char& ch : file_tag)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    std::string base = game.real + (tag.empty() ? "/SCORES" : "/SCORES-" + file_tag);
    std::string ansi_path = absolute(a.get("ansi", base + ".ANS"));
    std::string ascii_path = absolute(a.get("ascii", base + ".ASC"));
    if (chdir(game.real.c_str()) != 0) return fail("cannot enter " + game.real);
    ::game.game_dir[0] = '\0';  // the working directory
    build_catalog();
    std::vector<PilotRecord> roster;
    if (!read_roster(tag, roster, err)) return fail(err + "; the bulletins are left as they were");
    // The league's form once a member BBS's pilot is among them.
    bool bbs = !tag.empty() || std::any_of(roster.begin(), roster.end(),
                                           [](const PilotRecord& p) { return !bbs_of(p).empty(); });
    std::string text = roster_pages(roster, bbs);
    int pilots = static_cast<int>(roster.size());
    std::string stripped = bulletin_bytes(text + "\r", 0);
    std::vector<Bulletin> b = {
        {fs_resolve(ansi_path.c_str()), bulletin_bytes(text + "^0\r", 1), ""},
        {fs_resolve(ascii_path.c_str()), "", ""}};
    cp437_to_ascii(reinterpret_cast<const unsigned char*>(stripped.data()), stripped.size(),
                   b[1].bytes);
    if (!write_bulletins(b, err)) return fail(err + "; the bulletins are left as they were");
    int per_page = kPageLines - kHeadingLines;
    int pages = pilots == 0 ? 1 : (pilots + per_page - 1) / per_page;
    printf("%s and %s: %d pilot%s on %d page%s\n", ansi_path.c_str(), ascii_path.c_str(), pilots,
           pilots == 1 ? "" : "s", pages, pages == 1 ? "" : "s");
    return 0;
}

}  // namespace skyhost

namespace skyhost {

int web_scores_reader(const GameDir& dir, ScoresReader& reader, std::string& err) {
    // The door's own argument names the directory when it fits; a longer
    // path is reached through a descriptor of it, held for the process.
    std::string prefix = dir.door_arg;
    if (prefix.empty() || prefix[0] != '/') {
        int fd = open(dir.real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            err = "cannot open " + dir.real + ": " + strerror(errno);
            return 0;
        }
        prefix = "/proc/self/fd/" + std::to_string(fd) + "/";
    }
    snprintf(::game.game_dir, sizeof ::game.game_dir, "%s", prefix.c_str());
    snprintf(::game.error_log, sizeof ::game.error_log, "%s/SKYRAID.ERR", dir.real.c_str());
    ::game.log_fd = log_fd();
    door_link.ansi = 1;  // the box rule, as a node with colour has it
    build_catalog();
    reader = read_web_scores;
    return 1;
}

}  // namespace skyhost
