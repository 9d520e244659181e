// The fixed jet and weapon tables.
#include "data/catalog.h"

#include "data/game_state.h"

namespace {
// clang-format off
const CatalogEntry kJets[kCatalogSize] = {
    {"Hell-Cat", 1, 0},
    {"F-84G Thunder-Jet", 2, 100},
    {"F-86F Sabre", 3, 200},
    {"A-4F Skyhawk", 4, 400},
    {"F-4E Phantom II", 5, 800},
    {"F-8E Crusader", 6, 1000},
    {"F-111f", 8, 1500},
    {"Mirage F1.C", 9, 2000},
    {"Vulcan B. Mk 2", 11, 2500},
    {"Sea Harrier FRS.1", 12, 5000},
    {"F-14C Tomcat", 13, 10000},
    {"A-10a Thunderbolt II", 15, 15000},
    {"F-16 Falcon", 16, 20000},
    {"F/A-18 Hornet", 17, 30000},
    {"F-15c Eagle", 20, 60000},
};

// The row number is the index kept in a pilot's record, so moving a row changes what saved pilots
// own. The top price, 60000, fits only because price is unsigned.
const CatalogEntry kWeapons[kCatalogSize] = {
    {"22mm six shooter", 1, 0},
    {"21mm Machine Gun", 2, 100},
    {"24mm Cannon", 3, 200},
    {"35mm Twin Machine Gun", 4, 400},
    {"35mm Twin Cannon", 5, 800},
    {"M-61 Automatic Cannon", 7, 1000},
    {"M-61A Automatic Cannon", 8, 1500},
    {"Sidewinder Model \"A\"", 9, 2000},
    {"Sidewinder Model \"J\"", 11, 2500},
    {"Sparrow Missles", 12, 5000},
    {"\"FFAR 9\" missles", 13, 10000},
    {"Hell Fires Laser Guided", 14, 15000},
    {"SAM-Sparrow missles", 16, 20000},
    {"4-Phoenix missles", 17, 30000},
    {"12-Phoenix missles", 20, 60000},
};
// clang-format on
}  // namespace

// Index -3 gives 0 and index 15 gives 14.
int catalog_index(int index) {
    if (index < 0) return 0;
    if (index >= kCatalogSize) return kCatalogSize - 1;
    return index;
}

// Only the index is bounded, so `catalog` must point at a full table of kCatalogSize entries. The
// reference points into that table.
const CatalogEntry& catalog_entry(const CatalogEntry* catalog, int index) {
    return catalog[catalog_index(index)];
}

// Reads the game's copy of the table, where every strength is 0 until build_catalog has run.
int jet_strength(int index) {
    return catalog_entry(game.jet_catalog, index).strength;
}

// Strength isn't index plus one: index 5 gives 7.
int weapon_strength(int index) {
    return catalog_entry(game.weapon_catalog, index).strength;
}

// Must run before anything reads a strength.
void build_catalog() {
    for (int i = 0; i < kCatalogSize; i++) {
        game.jet_catalog[i] = kJets[i];
        game.weapon_catalog[i] = kWeapons[i];
    }
}
