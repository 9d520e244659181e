/*
 * Builds the roster's heading and rows as strings for the caller to print. Each has a layout with
 * a BBS column and one without: the heading goes by its flag, a row by whether `bbs` is null, so
 * both must agree for titles to match.
 */
#include "data/roster.h"

#include <cstdio>

#include "data/catalog.h"
#include "data/game_state.h"
#include "link/helpers.h"

RosterHeading roster_heading(const char* rule, bool bbs) {
    return {std::string("^1") + rule,
            bbs ? "\r^3BBS      Pilot Name     Plane                Armorment               A/F "
                  "Status^1"
                : "\r^3 Pilot Name     Plane                     Armorment              A/F "
                  "Status^1",
            std::string("\r") + rule};
}

std::string roster_row(const PilotRecord& pilot, const char* bbs) {
    char call_sign[kCallSignWidth + 1];
    field_for_screen(pilot.call_sign, kCallSignWidth, call_sign);
    char row[160];
    if (bbs == nullptr) {
        snprintf(row, sizeof row, "\r^3%-15s%-25s%-25s %-2d  %s", call_sign,
                 catalog_entry(game.jet_catalog, pilot.jet).name,
                 catalog_entry(game.weapon_catalog, pilot.weapon).name, pilot.airfield,
                 pilot.dead ? "Dead" : "Alive");
        return row;
    }
    char airfield[8] = "??";
    if (pilot.airfield >= -9 && pilot.airfield <= 99)
        snprintf(airfield, sizeof airfield, "%d", pilot.airfield);
    // The 8.8 both pads and cuts `bbs`, so a long one cannot push the later columns right.
    snprintf(row, sizeof row, "\r^3%-8.8s %-15s%-21s%-24s %-2s  %s", bbs, call_sign,
             catalog_entry(game.jet_catalog, pilot.jet).name,
             catalog_entry(game.weapon_catalog, pilot.weapon).name, airfield,
             pilot.dead ? "Dead" : "Alive");
    return row;
}
