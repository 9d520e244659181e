// LIST: the roster of every account file; SPY and FIGHT show it too.
#include <cstdint>

#include "data/account_scan.h"
#include "data/game_state.h"
#include "data/roster.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"

namespace {
void print_roster_head() {
    RosterHeading head = roster_heading(screen_rule());
    door_print("%s", head.rule_above.c_str());
    door_print("%s", head.titles.c_str());
    door_print("%s", head.rule_below.c_str());
}

void print_roster_row(const PilotRecord& pilot) {
    door_print("%s", roster_row(pilot).c_str());
}
}  // namespace

int cmd_list() {
    clear_screen();
    list_pilots(0);
    return 1;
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
    account_scan(rule, [&](const char*, PilotRecord& pilot) {
        if (visited++ % 64 == 0 && host_ending()) return 0;
        if (!head_shown) print_roster_head();
        head_shown = 1;
        if (!(hide_dead && pilot.dead)) print_roster_row(pilot);
        return 1;
    });
}
