// What every mode shares: its set-up and the way it fails.
#include "skyhost/modes/modes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/registry/bbs_members.h"

namespace skyhost {

const std::set<std::string> kCommonValueOptions = {"tables", "door",     "log",
                                                   "idle",   "pause-ms", "charset"};

int fail(const std::string& err) {
    fprintf(stderr, "skyhost: %s\n", err.c_str());
    return 1;
}

int host_setup(const Args& a, const std::string& game_path, bool caller_on_terminal, HostSetup& h,
               std::string& err) {
    if (!game_dir_resolve(game_path, h.game, err)) return 0;
    std::string tables_path = a.get("tables", h.game.real + "/skyhost.tables");
    std::string log_path = a.get("log");
    if (log_path.empty() && caller_on_terminal && isatty(2))
        log_path = dir_of(tables_path) + "/skyhost.log";
    if (!log_open(log_path)) {
        err = "cannot open the log " + log_path;
        return 0;
    }
    if (!tables_open(tables_path, kDefaultTableNodes, h.tables, err)) return 0;
    if (a.has("idle")) parse_duration_ms(a.get("idle"), h.idle_ms);
    // The door starts in the game directory: a program named relative to
    // where skyhost was started is found from there, and one that cannot
    // be run is said now, not to the first caller who has logged in.
    h.door.program = std::filesystem::absolute(a.get("door", default_door_program())).string();
    if (access(h.door.program.c_str(), X_OK) != 0) {
        err = "the door program " + h.door.program + " cannot be started: " + strerror(errno);
        return 0;
    }
    h.door.game_dir = h.game.door_arg;
    h.door.work_dir = h.game.real;
    h.door.tables_path = tables_path;
    h.door.stderr_fd = log_fd();
    // The pause unit goes to this host's doors alone, in their session start.
    h.door.pause_ms = static_cast<uint32_t>(a.number("pause-ms", kDefaultPauseMs));
    return 1;
}

namespace {

// Opens the registry of the host's tables file for the game directory,
// runs `find`, and records the login of the account it found.
int registry_account(const HostSetup& h, UserRecord& u, std::string& err,
                     const std::function<int(Registry&)>& find) {
    Registry reg;
    if (!registry_open_for(reg, registry_path_for(h.tables.path), h.game.real, err)) return 0;
    int ok = find(reg);
    if (ok) registry_touch_login(reg, u.id);
    registry_close(reg);
    return ok;
}

}  // namespace

int account_by_name(const std::string& name, const HostSetup& h, UserRecord& u, std::string& err) {
    return registry_account(h, u, err, [&](Registry& reg) {
        int found = registry_find(reg, name, u);
        if (found < 0) err = "the user registry cannot be read";
        if (found == 0 && registry_create(reg, name, "", u, err))
            log_line("user \"%s\" registered as account %lld", u.name.c_str(),
                     static_cast<long long>(u.id));
        return found >= 0 && u.id > 0 && registry_ready(reg, u, err);
    });
}

int account_of_bbs_caller(const BbsCaller& caller, const HostSetup& h, UserRecord& u,
                          std::string& err) {
    return registry_account(
        h, u, err, [&](Registry& reg) { return registry_bbs_caller(reg, caller, u, err); });
}

int bbs_option(const Args& a, BbsCaller& caller, std::string& err) {
    if (!a.has("bbs")) return 1;
    caller.bbs = a.get("bbs");
    std::string problem = tag_problem(caller.bbs);
    if (problem.empty()) return 1;
    err = "--bbs names the BBS by a tag: " + problem;
    return 0;
}

int charset_option(const Args& a, Charset fallback, Charset& out, std::string& err) {
    out = fallback;
    if (a.has("charset") && !parse_charset(a.get("charset"), out)) {
        err = "--charset takes utf8, cp437 or ascii, not " + a.get("charset");
        return 0;
    }
    return 1;
}

}  // namespace skyhost
