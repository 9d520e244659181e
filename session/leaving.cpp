// Leaving the game: the one way out of the door.
//
// Whatever ends the visit - the host's end order or the end of the link
// (the caller hung up), LOGOFF or GOODBYE at any prompt, or the game
// itself (QUIT, KILL CHARACTER, a pilot shot down, a turned-away arrival) -
// comes back up here as a 0 from the function that met it, and only here is
// it decided what is saved and said. A way out the caller asked for saves
// the pilot, a new one too once enlistment's final save has written the
// account; during an unfinished enlistment current_pilot holds no complete
// pilot, and nothing is written. When the game sends the caller back, it
// has saved (or on purpose not saved) what that way out needs before it
// returned.
#include "data/account_file.h"
#include "data/busy_lock.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/terminal.h"
#include "session/session.h"

namespace {
// The save a way out the caller asked for makes; 1 when it was written.
int save_on_leaving() {
    return game.enlisting || save_pilot();
}

// A save on the way out that has no text for the caller (LOGOFF, and the
// end order of a caller who is gone) still reaches the log.
void save_on_leaving_or_log() {
    if (!save_on_leaving())
        log_error("\r^3Error on account update, %s.",
                  account_file(game.current_pilot.pilot_number));
}

// The last step of every way out: the busy lock this door holds goes
// (after the write-back its duel's ending made, if any), and the host hears
// type 4 or 5.
void hand_back(int16_t type) {
    release_held_lock();
    host_send_bare(type);
    host_link_close();
}

void farewell() {
    door_print("\r^2Returning you to the bbs.^0\r");
    host_pause(1);
}
}  // namespace

void leave_game() {
    switch (door_link.leave_request) {
        case LeaveRequest::logoff:
            save_on_leaving_or_log();
            hand_back(kMsgLogoff);
            return;
        case LeaveRequest::goodbye:
            if (!save_on_leaving()) report_failure("^3\rError on account update...");
            break;
        case LeaveRequest::end_order:
            save_on_leaving_or_log();
            break;
        case LeaveRequest::none:
            break;
    }
    farewell();
    hand_back(kMsgReturnToBbs);
}
