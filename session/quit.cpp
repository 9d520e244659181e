// QUIT: the pilot saved, and back to the BBS.
#include "data/account_file.h"
#include "data/error_log.h"
#include "data/game_state.h"
#include "session/session.h"

int cmd_quit() {
    if (!save_pilot()) report_failure("\r^3Error on account update, input_string");
    return 0;
}
