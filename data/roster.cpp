/*
 * Builds the roster's heading and rows as strings without printing them; the titles' spacing is
 * typed by hand, so a changed column width in the row format needs both edited.
 */
#include "data/roster.h"

#include <cstdio>

#include "data/catalog.h"
#include "data/globals.h"
#include "link/helpers.h"

RosterHeading roster_heading(const char* rule) {
    return {std::string("^1") + rule,
            "\r^3 Pilot Name     Plane                     Armorment              A/F Status^1",
            std::string("\r") + rule};
}

std::string roster_row(const PilotRecord& pilot) {
    char call_sign[kCallSignWidth + 1];
    field_for_screen(pilot.call_sign, kCallSignWidth, call_sign);
    char row[160];
    // These widths pad but never cut, so a name over 25 characters would push the later columns
    // right.
    snprintf(row, sizeof row, "\r^3%-15s%-25s%-25s %-2d  %s", call_sign,
             catalog_entry(jet_catalog, pilot.jet).name,
             catalog_entry(weapon_catalog, pilot.weapon).name, pilot.airfield,
             pilot.dead ? "Dead" : "Alive");
    return row;
}
