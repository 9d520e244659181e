// The fixed jet and weapon tables and the price list the shops show.
#include "data/catalog.h"

#include <cstdio>

#include "data/globals.h"
#include "link/terminal.h"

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

// '─', 76 x '═', '─' in code page 437 on a colour node, else 78 hyphens.
const char* rule() {
    static char text[79];
    if (ansi) {
        text[0] = '\xC4';
        for (int i = 1; i < 77; i++)
            text[i] = '\xCD';
        text[77] = '\xC4';
    } else {
        for (int i = 0; i < 78; i++)
            text[i] = '-';
    }
    text[78] = '\0';
    return text;
}
}  // namespace

int catalog_index(int index) {
    if (index < 0) return 0;
    if (index >= kCatalogSize) return kCatalogSize - 1;
    return index;
}

const CatalogEntry& catalog_entry(const CatalogEntry* catalog, int index) {
    return catalog[catalog_index(index)];
}

int jet_strength(int index) {
    return catalog_entry(jet_catalog, index).strength;
}

int weapon_strength(int index) {
    return catalog_entry(weapon_catalog, index).strength;
}

void build_catalog() {
    for (int i = 0; i < kCatalogSize; i++) {
        jet_catalog[i] = kJets[i];
        weapon_catalog[i] = kWeapons[i];
    }
}

void show_price_list(const CatalogEntry* catalog) {
    clear_screen();
    door_print("^1%s\r", rule());
    door_print("  ^3#    Strength       Price                         Name");
    door_print("\r^1%s\r", rule());
    for (int i = 0; i < kCatalogSize; i++)
        door_print(" ^3%-2d       %-2d          %-10u     %-32s\r", i + 1, catalog[i].strength,
                   static_cast<unsigned>(catalog[i].price), catalog[i].name);
}

// The box rule for the other screens that draw one (banner, roster).
const char* screen_rule() {
    return rule();
}
