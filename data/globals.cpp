/*
 * Defines the run's shared state once; static storage starts the flags and catalogues at zero.
 */
#include "data/globals.h"

char game_dir[kGameDirSize];

int duel_in_progress;
int damage_warned;
int new_pilot;
int enlisting;

PilotRecord current_pilot;
PilotRecord other_pilot;
GameConfig config;
CatalogEntry jet_catalog[kCatalogSize];
CatalogEntry weapon_catalog[kCatalogSize];
uint16_t lottery_pot;
