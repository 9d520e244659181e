// SPY: the status screen of another pilot, found by call sign.
#include <cstdint>
#include <string>

#include "data/account_scan.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"

// SPY costs nothing but needs airfield x 10 in cash. The first account in
// directory order whose call sign equals the typed line (letter case
// ignored) is shown.
int cmd_spy() {
    if (static_cast<int64_t>(game.current_pilot.cash) < game.current_pilot.airfield * 10) {
        door_print("\r^3You dont have enough cash to look at any pilots...");
        return 1;
    }
    clear_screen();
    list_pilots(0);
    door_print("\r\r^3Spy on which pilot? ^2");
    if (!door_input()) return 0;
    const std::string wanted = door_link.input_line;
    int found = 0;
    const ScanRule rule = {ScanFailure::end, 0, wanted.c_str()};
    int ran = account_scan(rule, [&](const char*, PilotRecord& pilot) {
        if (!same_field(pilot.call_sign, kCallSignWidth, wanted.c_str())) return 1;
        show_status(pilot);
        host_idle(kYieldOnly);
        found = 1;
        return 0;
    });
    if (ran && !found) door_print("\r^3Unable to spy on %s.", wanted.c_str());
    return 1;
}
