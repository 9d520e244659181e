#include "data/globals.h"

char game_dir[kGameDirSize];
int16_t node_number;
int16_t door_channel = -1;
int16_t host_channel;
uint32_t user_table;
uint32_t node_table;
int16_t node_count;
int16_t ansi;
char auto_linefeed;

int direct_serial;
int duel_in_progress;
int damage_warned;
int new_pilot;
int enlisting;

HostMessage host_msg;
char input_line[kInputLineSize];

PilotRecord current_pilot;
PilotRecord other_pilot;
GameConfig config;
CatalogEntry jet_catalog[kCatalogSize];
CatalogEntry weapon_catalog[kCatalogSize];
uint16_t lottery_pot;
