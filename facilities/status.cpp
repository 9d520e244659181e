// Three read-only views of the pilots' accounts: the status screen of one
// record (STATUS, and SPY for another pilot), the roster of every account
// file (LIST, SPY, FIGHT), and spying (SPY).
#include <cstdint>
#include <string>

#include "data/catalog.h"
#include "data/globals.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"

namespace {
void print_roster_head() {
    door_print("^1%s", screen_rule());
    door_print("\r^3 Pilot Name     Plane                     Armorment              A/F Status^1");
    door_print("\r%s", screen_rule());
}

void print_roster_row(const PilotRecord& pilot) {
    char call_sign[kCallSignWidth + 1];
    field_for_screen(pilot.call_sign, kCallSignWidth, call_sign);
    door_print("\r^3%-15s%-25s%-25s %-2d  %s", call_sign,
               catalog_entry(jet_catalog, pilot.jet).name,
               catalog_entry(weapon_catalog, pilot.weapon).name, pilot.airfield,
               pilot.dead ? "Dead" : "Alive");
}
}  // namespace

void show_status(const PilotRecord& pilot) {
    char call_sign[kCallSignWidth + 1];
    char downed_by[kDownedByWidth + 1];
    field_for_screen(pilot.call_sign, kCallSignWidth, call_sign);
    field_for_screen(pilot.last_downed_by, kDownedByWidth, downed_by);
    clear_screen();
    door_print("^3Pilot #            ^2: ^3%d ", pilot.pilot_number);
    door_print("\r^3Pilot              ^2: ^3%s ", call_sign);
    door_print("\r^3Airfield #         ^2: ^3%d ", pilot.airfield);
    door_print("\r^3Jet                ^2: ^3%s ", catalog_entry(jet_catalog, pilot.jet).name);
    door_print("\r^3Armorment          ^2: ^3%s ",
               catalog_entry(weapon_catalog, pilot.weapon).name);
    door_print("\r^3Mig(s) left        ^2: ^3%d ", pilot.migs_left);
    door_print("\r^3Money left         ^2: ^3%lu", static_cast<unsigned long>(pilot.cash));
    door_print("\r^3Money Banked       ^2: ^3%lu", static_cast<unsigned long>(pilot.bank));
    door_print("\r^3Entrances left     ^2: ^3%d ", pilot.entrances_left - 1);
    door_print("\r^3Mayday Calls left  ^2: ^3%d ", pilot.mayday_calls);
    door_print("\r^3Help calls left    ^2: ^3%d ", pilot.help_calls);
    door_print("\r^3Mig-25 fights left ^2: ^3%d ", pilot.mig_fights_left);
    door_print("\r^3User fights left   ^2: ^3%d ", pilot.user_fights_left);
    door_print("\r^3Hit points         ^2: ^3%d ^2(^3%d^2)",
               pilot.hit_points > 0 ? pilot.hit_points : 0, pilot.airfield * 10);
    door_print("\r^3Last downed by     ^2: ^3%s ", downed_by);
    door_print("\r\r\r");
}

// Every account file in directory order, as saved on disk. The head is
// shown with the first file read, so that a game directory without
// accounts shows nothing at all; a file that cannot be opened is tried
// five times in all and then passed over. The roster stops when the
// session is ending (a caller who hung up reads no more of it), looked at
// before the first row and then every 64 rows.
void list_pilots(int16_t hide_dead) {
    int head_shown = 0;
    unsigned visited = 0;
    const ScanRule rule = {ScanFailure::retry_then_skip, 1, nullptr};
    account_scan(rule, [&](const char*) {
        if (visited++ % 64 == 0 && host_ending()) return 0;
        if (!head_shown) print_roster_head();
        head_shown = 1;
        if (!(hide_dead && other_pilot.dead)) print_roster_row(other_pilot);
        return 1;
    });
}

// SPY costs nothing but needs airfield x 10 in cash. The first account in
// directory order whose call sign equals the typed line (letter case
// ignored) is shown.
int spy_on_pilot() {
    if (static_cast<int64_t>(current_pilot.cash) < current_pilot.airfield * 10) {
        door_print("\r^3You dont have enough cash to look at any pilots...");
        return 1;
    }
    clear_screen();
    list_pilots(0);
    door_print("\r\r^3Spy on which pilot? ^2");
    if (!door_input()) return 0;
    const std::string wanted = input_line;
    int found = 0;
    const ScanRule rule = {ScanFailure::end, 0, wanted.c_str()};
    int ran = account_scan(rule, [&](const char*) {
        if (!same_field(other_pilot.call_sign, kCallSignWidth, wanted.c_str())) return 1;
        show_status(other_pilot);
        host_idle();
        found = 1;
        return 0;
    });
    if (ran && !found) door_print("\r^3Unable to spy on %s.", wanted.c_str());
    return 1;
}
