// The program-wide records of one door run. Each lives for the whole run;
// GameConfig and the catalogues are read-only after start-up. The session
// values of the host link (node, channels, tables, the message and line
// buffers) are declared with the link, in link/session_values.h.
#pragma once

#include <cstdint>

#include "data/catalog.h"
#include "data/game_config.h"
#include "data/pilot_record.h"
#include "link/session_values.h"

constexpr int kGameDirSize = 82;  // at most 81 characters, separator included

extern char game_dir[kGameDirSize];  // game directory, ending in '/', set once at start-up

// Session flags, all 0 at start.
extern int duel_in_progress;  // 1 during a pilot-versus-pilot duel
extern int damage_warned;     // the damage warning was shown this visit
extern int new_pilot;         // enlistment ran this visit: no greeting, no overnight report
extern int enlisting;         // enlistment before its final save: leaving writes nothing

extern PilotRecord current_pilot;  // the caller's pilot
extern PilotRecord other_pilot;    // scratch: scanned account, opponent, MIG group
extern GameConfig config;          // the operator's settings
extern CatalogEntry jet_catalog[kCatalogSize];
extern CatalogEntry weapon_catalog[kCatalogSize];
extern uint16_t lottery_pot;  // mirror of LOTTERY.DAT
