// The 15 jets and 15 weapon systems, game.jet_catalog and
// game.weapon_catalog once build_catalog has filled them.
#pragma once

#include <cstdint>

struct CatalogEntry {
    char name[32];
    int16_t strength;
    uint16_t price;
};

constexpr int kCatalogSize = 15;

// A pilot's jet or weapon index, held to the nearest entry when it lies
// outside 0..14 (a damaged or hand-edited account file). Every reader of a
// record's index goes through this one rule, so that what the status
// screen and the roster show is what the pilot fights, sells and robs with.
int catalog_index(int index);
const CatalogEntry& catalog_entry(const CatalogEntry* catalog, int index);
int jet_strength(int index);
int weapon_strength(int index);

void build_catalog();
