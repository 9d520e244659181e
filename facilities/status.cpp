// STATUS: the status screen of the caller's pilot; SPY shows another
// pilot's on it.
#include "data/catalog.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"

// Reads nothing from the caller, so the answer is a constant 1, the caller stays; a command
// returns 0 when the caller leaves.
int cmd_status() {
    show_status(game.current_pilot);
    return 1;
}

// Works only from the record passed in, so a scanned account shows the same way as the current
// pilot. The two text fields have a fixed width; each gets a buffer one byte longer for %s.
void show_status(const PilotRecord& pilot) {
    char call_sign[kCallSignWidth + 1];
    char downed_by[kDownedByWidth + 1];
    field_for_screen(pilot.call_sign, kCallSignWidth, call_sign);
    field_for_screen(pilot.last_downed_by, kDownedByWidth, downed_by);
    clear_screen();
    door_print("^3Pilot #            ^2: ^3%d ", pilot.pilot_number);
    door_print("\r^3Pilot              ^2: ^3%s ", call_sign);
    door_print("\r^3Airfield #         ^2: ^3%d ", pilot.airfield);
    door_print("\r^3Jet                ^2: ^3%s ", catalog_entry(game.jet_catalog, pilot.jet).name);
    door_print("\r^3Armorment          ^2: ^3%s ",
               catalog_entry(game.weapon_catalog, pilot.weapon).name);
    door_print("\r^3Mig(s) left        ^2: ^3%d ", pilot.migs_left);
    door_print("\r^3Money left         ^2: ^3%lu", static_cast<unsigned long>(pilot.cash));
    door_print("\r^3Money Banked       ^2: ^3%lu", static_cast<unsigned long>(pilot.bank));
    // Printed one below the stored count: 10 on file shows as 9, and 0 shows as -1.
    door_print("\r^3Entrances left     ^2: ^3%d ", pilot.entrances_left - 1);
    door_print("\r^3Mayday Calls left  ^2: ^3%d ", pilot.mayday_calls);
    door_print("\r^3Help calls left    ^2: ^3%d ", pilot.help_calls);
    door_print("\r^3Mig-25 fights left ^2: ^3%d ", pilot.mig_fights_left);
    door_print("\r^3User fights left   ^2: ^3%d ", pilot.user_fights_left);
    // Negative hit points show as 0. The figure in brackets is derived from the airfield, not
    // stored: airfield 2 gives 20.
    door_print("\r^3Hit points         ^2: ^3%d ^2(^3%d^2)",
               pilot.hit_points > 0 ? pilot.hit_points : 0, pilot.airfield * 10);
    door_print("\r^3Last downed by     ^2: ^3%s ", downed_by);
    door_print("\r\r\r");
}
