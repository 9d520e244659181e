// The program-wide records of one door run. Each lives for the whole run;
// GameConfig and the catalogues are read-only after start-up.
#pragma once

#include <cstdint>

#include "data/catalog.h"
#include "data/game_config.h"
#include "data/pilot_record.h"
#include "host/host_link.h"

constexpr int kGameDirSize = 82;  // at most 81 characters, separator included
constexpr int kInputLineSize = 1024;

// Session values, set once at start-up.
extern char game_dir[kGameDirSize];  // game directory, ending in '/'
extern int16_t node_number;          // the caller's node
extern int16_t door_channel;         // the door receives here
extern int16_t host_channel;         // the door sends here
extern uint32_t user_table;          // offset of the host's user table
extern uint32_t node_table;          // offset of the host's node table
extern int16_t node_count;           // entries in both tables
extern int16_t ansi;                 // node graphics flag at start: box-drawn rules
extern char auto_linefeed;           // 'Y'/'y': LF after CR on the serial line

// Session flags, all 0 at start.
extern int direct_serial;     // 1 while the door drives the serial line
extern int duel_in_progress;  // 1 during a pilot-versus-pilot duel
extern int damage_warned;     // the damage warning was shown this visit
extern int new_pilot;         // enlistment ran this visit: no greeting, no overnight report
extern int enlisting;         // enlistment before its final save: leaving writes nothing

extern HostMessage host_msg;             // the one message buffer, both directions
extern char input_line[kInputLineSize];  // last line read; also the account path

extern PilotRecord current_pilot;  // the caller's pilot
extern PilotRecord other_pilot;    // scratch: scanned account, opponent, MIG group
extern GameConfig config;          // the operator's settings
extern CatalogEntry jet_catalog[kCatalogSize];
extern CatalogEntry weapon_catalog[kCatalogSize];
extern uint16_t lottery_pot;  // mirror of LOTTERY.DAT
