// KILL CHARACTER: asked once; on YES the pilot is saved dead, the account
// deleted, and the caller sent back to start over at the next visit.
#include "data/account_file.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"
#include "session/session.h"

int cmd_kill_character() {
    door_print("\r^3Are you sure? ^2");
    if (!door_input()) return 0;
    if (!same_word(door_link.input_line, "YES")) {
        door_print("\r^3Your life was spared.^0");
        return 1;
    }
    game.current_pilot.dead = 1;
    if (!save_pilot())
        report_failure("\r^3Error on account update, %s.",
                       account_file(game.current_pilot.pilot_number));
    char path[kPathSize];
    if (account_path(game.current_pilot.pilot_number, path) && !fs_unlink(path))
        log_error("\r^3Error Killing character, %s.", path);
    return 0;
}
