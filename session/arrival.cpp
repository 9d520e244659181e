// The pilot's arrival: settings and pot, the pilot loaded or enlisted, the
// daily turn-over, the overnight report, resurrection and the visit count.
#include <cstdio>
#include <cstring>

#include "data/account_file.h"
#include "data/busy_lock.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"
#include "session/session.h"

namespace {
int show_changes() {
    char path[kPathSize];
    snprintf(path, sizeof path, "%sCHANGES.TXT", game.game_dir);
    return !file_exists(path) || show_text_file("CHANGES.TXT");
}

// An account number that cannot name an account file of the game is
// refused before anything is read or written: 0, and the caller is sent
// back.
int account_usable() {
    int number = account_number();
    if (number >= 0 && number <= 32767) return 1;
    door_print("\r^3Sorry, Sky-Raid cannot serve this account number.^0\r");
    log_error(
        "\r^3Account number out of range on node %d: %.26s", door_link.node_number,
        reinterpret_cast<const char*>(host_user_entry(door_link.node_number) + kAccountTextOffset));
    return 0;
}

// A pilot whose account a duel on another node holds right now is turned
// away before anything is read or written: the duel writes that account
// back at its end, and a visit meanwhile would be overwritten by it (or
// would overwrite the outcome). The visit is not counted. A lock that no
// duel holds any more is removed here. 0 when the caller is turned away.
int not_held_in_duel() {
    if (!pilot_held_in_duel(static_cast<int16_t>(account_number()))) return 1;
    door_print("\r^3Another pilot is in combat with you, try again in a few minutes...^0\r");
    return 0;
}

// The report is removed once shown; a caller who leaves at its "More..."
// prompt finds it again at the next visit.
int show_overnight_report() {
    char path[kPathSize];
    if (!report_path(game.current_pilot.pilot_number, path) || !file_exists(path)) {
        door_print("\r^3Nothing new has happened to you while you were gone.");
        return 1;
    }
    door_print("\r\r^3While you were gone, the following has happend to you.");
    if (!show_text_file(path + strlen(game.game_dir))) return 0;
    if (!fs_unlink(path)) log_error("^3\rError removing %s", path);
    return 1;
}

// The dead pilot who cannot or will not pay: the account goes, and the
// caller with it (returns 0).
int delete_account() {
    char path[kPathSize];
    if (account_path(game.current_pilot.pilot_number, path) && !fs_unlink(path))
        log_error("\r^3Error on account delete, %s", path);
    return 0;
}

// 1 with the pilot alive again; 0 when the caller leaves, with the
// account deleted or as asked at the question.
int offer_resurrection() {
    // What cash cannot hold stays in the bank, so nothing is lost at the limit.
    uint32_t moved = game.current_pilot.bank;
    if (moved > UINT32_MAX - game.current_pilot.cash) moved = UINT32_MAX - game.current_pilot.cash;
    game.current_pilot.cash += moved;
    game.current_pilot.bank -= moved;
    uint32_t resurrection_cost = game.current_pilot.cash / 4;
    if (resurrection_cost == 0) {
        door_print("\r^3Your dead, you have no cash, your gone!^3");
        host_pause(1);
        return delete_account();
    }
    for (;;) {
        door_print("\r^3It will cost you ^5$%lu ^3to resurrect your plane from the junk yard.",
                   static_cast<unsigned long>(resurrection_cost));
        door_print("\r^3Is this acceptable? ^2");
        if (!door_input()) return 0;
        if (same_word(door_link.input_line, "YES")) {
            game.current_pilot.cash -= resurrection_cost;
            game.current_pilot.dead = 0;
            if (game.current_pilot.hit_points < 0) game.current_pilot.hit_points = 0;
            door_print("\r^3Your plane has been resurrected from the junk yard.");
            return 1;
        }
        if (same_word(door_link.input_line, "NO")) return delete_account();
    }
}

// 0 when the day's visits are used up: the caller is sent back, and the
// count is not saved.
int count_visit() {
    game.current_pilot.entrances_left--;
    if (game.current_pilot.entrances_left >= 0) return 1;
    door_print("\r^3You have played all your turns today, please come back tomorrow.\r\r^0");
    return 0;
}
}  // namespace

void load_settings() {
    if (!load_config()) door_print("\r^3Error reading config file, environment set to default.");
}

void daily_turnover() {
    door_print("^3\rPlease wait while I update your account...^0");
    game.current_pilot.tickets_today = 0;
    game.current_pilot.mayday_calls++;
    game.current_pilot.help_calls++;
    game.current_pilot.user_fights_left = game.config.user_fights_per_day;
    game.current_pilot.mig_fights_left = game.config.mig_fights_per_day;
    game.current_pilot.robberies_today = 0;
    game.current_pilot.entrances_left = game.config.entrances_per_day;
    game.current_pilot.gambles_left = game.config.gambles_per_day;
    set_field(game.current_pilot.last_played, kLastPlayedWidth, date_stamp());
    if (!save_pilot())
        report_failure("\r^3Error on account update, %s.",
                       account_file(game.current_pilot.pilot_number));
    else
        door_print("\r^3Account update complete...^0");
}

int pilot_arrival() {
    load_settings();
    load_pot_or_warn();
    if (!show_changes()) return 0;
    door_print("\r^3Sky-Raid Lottery pot at %u, buy your ticket today!^0\r",
               static_cast<unsigned>(game.lottery_pot));
    if (!account_usable() || !not_held_in_duel()) return 0;
    if (!load_pilot() && !enlist_pilot()) return 0;
    char call_sign[kCallSignWidth + 1];
    field_text(game.current_pilot.call_sign, kCallSignWidth, call_sign);
    if (!game.new_pilot) door_print("\r\r^3Welcome back %s...^0", call_sign);
    char last_played[kLastPlayedWidth + 1];
    field_text(game.current_pilot.last_played, kLastPlayedWidth, last_played);
    if (strcmp(last_played, date_stamp()) != 0) daily_turnover();
    if (!game.new_pilot && !show_overnight_report()) return 0;
    if (game.current_pilot.dead > 0 && !offer_resurrection()) return 0;
    if (!count_visit()) return 0;
    build_catalog();
    return 1;
}
