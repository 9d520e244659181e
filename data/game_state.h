// The game's state for one door run, in one record: what the game's layers
// (data/, facilities/, combat/, session/) keep from one command to the
// next, as a server keeps its state. What lives for one command only is a
// local of that command, passed to the functions that use it: the account
// a scan is reading (account_scan), a duel's opponent (combat/fight.cpp),
// the MIG group or the MIG-29 of a fight (combat/attack.cpp,
// combat/final_duel.cpp).
//
// The link's state (the session values, the caller's line, the messages)
// is link/'s own record, `door_link` in link/door_link.h; this header
// includes it, so that the game's code finds both here.
#pragma once

#include <cstdint>
#include <string>

#include "data/catalog.h"
#include "data/game_config.h"
#include "data/pilot_record.h"
#include "link/door_link.h"

constexpr int kGameDirSize = 82;  // at most 81 characters, separator included
constexpr int kErrorLogSize = 4096;

// The busy lock a door holds (data/busy_lock.h): fd -1 when none.
struct HeldLock {
    int16_t number = 0;
    int fd = -1;
    std::string path;  // the lock file's real name
};

struct GameState {
    // --- set once at start-up, read-only after.
    // The game directory, ending in '/', or "" for the working directory
    // (skypack, skyhost scores): session_start.
    char game_dir[kGameDirSize] = {};
    // The operator's settings, SR.sys or the defaults: load_config at the
    // arrival (skypack reads its own two settings apart).
    GameConfig config{};
    // The 15 jets and the 15 weapon systems: build_catalog at the arrival.
    CatalogEntry jet_catalog[kCatalogSize] = {};
    CatalogEntry weapon_catalog[kCatalogSize] = {};

    // --- the visit.
    // The caller's pilot: load_pilot or enlist_pilot at the arrival, then
    // every command; it reaches its file only through save_pilot.
    PilotRecord current_pilot{};
    // The mirror of LOTTERY.DAT: load_lottery_pot at the arrival and before
    // every change of the pot, save_lottery_pot after it (facilities/lottery.cpp).
    uint16_t lottery_pot = 0;
    // The busy lock this door holds, a duel's opponent's: lock_pilot and
    // unlock_pilot (data/busy_lock.cpp); fd -1 when none.
    HeldLock held_lock;

    // --- the host's log.
    // Where log_error copies its lines (data/error_log.cpp): the door's
    // standard error, which skyhost keeps in its log; -1 for none.
    int log_fd = 2;
    int host_log_lines = 0;  // lines copied there this run: log_error
    // The error log's path (data/error_log.cpp): the door's is SKYRAID.ERR
    // in its working directory; a program that reads the game directory from
    // elsewhere (skyhost serve's scoreboard) names the directory's own.
    char error_log[kErrorLogSize] = "SKYRAID.ERR";

    // --- the session flags, all 0 at start.
    int duel_in_progress = 0;  // a duel between pilots is fought: pilot_duel, its outcomes
    int damage_warned = 0;     // the damage warning was shown this visit: command_loop
    // Enlistment ran this visit (no greeting, no overnight report): enlist_pilot.
    int new_pilot = 0;
    // Enlistment before its final save (a way out writes nothing): enlist_pilot.
    int enlisting = 0;
};

extern GameState game;
