// FIGHT: the day's pilot fights, then a duel against another pilot's saved
// account. The opponent is found by call sign with the account scan, refused when it is
// the player, dead, on line in the game or already held by another duel
// (its busy lock), and fought with duel_in_progress set, so every shot
// reaches the opponent's report file. The opponent's account is read at
// the scan and again once its busy lock is held, and written back once,
// with the outcome, while the lock is still held.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "combat/combat.h"
#include "combat/combat_values.h"
#include "data/account_file.h"
#include "data/account_scan.h"
#include "data/busy_lock.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/globals.h"
#include "data/pilot_record.h"
#include "data/report_file.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"

namespace {
const char* const kVictoryMessages[] = {
    "Your oppenent goes down in flames!",
    "The enemy plane bursts into a massive ball of flames.",
    "Victory, You've splashed the enemy!",
    "Another victory, You've downed the enemy!",
    "A glorious victory, You've downed the enemy!",
};

char typed_name[kInputLineSize];  // the call sign as typed; input_line is reused
char opponent_path[kPathSize];    // the account file the scan found

// The two call signs as the texts of the duel show them, on the caller's
// screen and in the opponent's report file.
struct CallSigns {
    char player[kCallSignWidth + 1];
    char opponent[kCallSignWidth + 1];
};

CallSigns call_signs() {
    CallSigns signs;
    field_for_screen(current_pilot.call_sign, kCallSignWidth, signs.player);
    field_for_screen(other_pilot.call_sign, kCallSignWidth, signs.opponent);
    return signs;
}

// Scans for the typed call sign, stopping at the first match, which is
// left in other_pilot with its path in opponent_path. An unreadable account
// is logged and ends the search without a word to the caller.
int find_opponent() {
    int found = 0;
    int unreadable = 0;
    ScanRule rule{ScanFailure::end, 0, typed_name};
    int ran = account_scan(rule, [&](const char* path) {
        if (!same_field(other_pilot.call_sign, kCallSignWidth, typed_name)) return 1;
        if (!whole_record(path)) {
            log_error("\r^3Unable to read %s's account.", typed_name);
            unreadable = 1;
            return 0;
        }
        snprintf(opponent_path, sizeof opponent_path, "%s", path);
        found = 1;
        return 0;
    });
    if (!ran || unreadable) return 0;
    if (!found) door_print("\r^3Unable to fight %s.", typed_name);
    return found;
}

// The refusal the opponent in other_pilot meets, in the order of the
// checks, or nullptr.
const char* refusal() {
    char player[kCallSignWidth + 1];
    field_text(current_pilot.call_sign, kCallSignWidth, player);
    if (same_field(other_pilot.call_sign, kCallSignWidth, player))
        return "\r^3You cannot fight yourself...";
    if (other_pilot.dead != 0) return "\r^3That player is already dead!";
    // Every node counts, the player's own included.
    if (pilot_in_game(other_pilot, -1)) return "\r^3That player is in the game, try again later...";
    return nullptr;
}

// The opponent's account read again once the busy lock is held: from now
// on nobody else writes it (an arriving owner is turned away, a robbery
// passes it over), so the duel fights what it will write back. 1 when it
// is still the pilot that was asked for; 0 when it cannot be read (logged)
// or -1 when it now holds another call sign.
int read_opponent_again() {
    int16_t number = other_pilot.pilot_number;
    other_pilot = PilotRecord{};
    if (!read_pilot_file(opponent_path, other_pilot) || !whole_record(opponent_path)) {
        log_error("\r^3Unable to read %s's account.", typed_name);
        return 0;
    }
    other_pilot.pilot_number = number;
    return same_field(other_pilot.call_sign, kCallSignWidth, typed_name) ? 1 : -1;
}

// The checks, in order; each refusal ends FIGHT before anything is used
// up. The busy lock is taken last, so a refused opponent is never locked;
// then the account is read again and checked again under the lock, within
// the section that took it, so that an owner who arrived just before is
// seen in the game, and one who arrives later finds the lock held. Nothing
// is said to the caller inside the section.
int opponent_accepted() {
    if (const char* text = refusal()) {
        door_print("%s", text);
        return 0;
    }
    int16_t number = other_pilot.pilot_number;
    const char* refused = nullptr;
    int again = 1;
    host_begin_exclusive();
    if (!lock_pilot(number)) {
        refused = "\r^3That user is already in combat!";
    } else {
        again = read_opponent_again();
        if (again == 1) refused = refusal();
    }
    int accepted = refused == nullptr && again == 1;
    if (!accepted) unlock_pilot(number);
    host_end_exclusive();
    if (refused != nullptr) door_print("%s", refused);
    if (again == -1) door_print("\r^3Unable to fight %s.", typed_name);
    return accepted;
}

// Written only while the busy lock is still this door's (see write_back_held).
void write_back_opponent(const char* path, int with_period) {
    if (write_back_held(path, other_pilot.pilot_number, other_pilot)) return;
    CallSigns signs = call_signs();
    log_error(with_period ? "\r^3Error updating %s's account, %s."
                          : "\r^3Error updating %s's account, %s",
              signs.opponent, path);
}

void save_player() {
    if (!save_pilot())
        log_error("\r^3Error on account update, %s.", account_file(current_pilot.pilot_number));
}

// Moves what the receiver's cash can hold, so that no money is lost at the
// 32-bit limit.
void move_cash(uint32_t& from, uint32_t& to, uint32_t amount) {
    uint32_t room = UINT32_MAX - to;
    if (amount > room) amount = room;
    from -= amount;
    to += amount;
}

// MIGs that leave an airfield after a duel won there: never below 0.
// Returns 1 when some are left.
int migs_bug_out(int16_t& migs_left, int count) {
    int left = migs_left - count;
    migs_left = static_cast<int16_t>(left < 0 ? 0 : left);
    return migs_left > 0;
}

void winner_takes_money() {
    CallSigns signs = call_signs();
    if (other_pilot.cash > 2) {
        uint32_t half = other_pilot.cash / 2;
        move_cash(other_pilot.cash, current_pilot.cash, half);
        door_print("\r^2You take 50%% of %s's money.\r", signs.opponent);
    } else {
        door_print("\r^2%s has no money to steal.", signs.opponent);
    }
}

void winner_airfield() {
    if (current_pilot.airfield < other_pilot.airfield) {
        std::swap(current_pilot.airfield, other_pilot.airfield);
        current_pilot.migs_left = static_cast<int16_t>(current_pilot.airfield * 10);
        current_pilot.mayday_calls++;
        current_pilot.help_calls++;
        door_print("\r^3You go on to airfield %d, and he goes down to airfield %d.",
                   current_pilot.airfield, other_pilot.airfield);
        return;
    }
    int count = other_pilot.airfield * 3;
    if (migs_bug_out(current_pilot.migs_left, count))
        door_print(
            "\r\r^3After seeing your combat skills, %d MIG 25%s have bugged out of this level..",
            count, count > 1 ? "'s" : "");
    else
        door_print(
            "\r\r^3After seeing your combat skills, ALL remaining MIGS have bugged out of this "
            "level..\r");
}

void winner_takes_equipment() {
    CallSigns signs = call_signs();
    if (other_pilot.jet > current_pilot.jet) {
        door_print("\r^3You take his jet.");
        notify_pilot(other_pilot.pilot_number, "^3\r%s takes your plane.", signs.player);
        std::swap(current_pilot.jet, other_pilot.jet);
    }
    if (other_pilot.weapon > current_pilot.weapon) {
        door_print("\r^3You take his weapons systems...");
        notify_pilot(other_pilot.pilot_number, "^3\r%s takes your weapons system.", signs.player);
        std::swap(current_pilot.weapon, other_pilot.weapon);
    }
}

// The opponent's MIGs after shooting the player down: they fall by the
// player's airfield x 3, and an airfield left without MIGs advances the
// opponent.
void victor_migs() {
    int left = other_pilot.migs_left - current_pilot.airfield * 3;
    if (left < 1) {
        other_pilot.airfield++;
        left = other_pilot.airfield * 10;
    }
    other_pilot.migs_left = static_cast<int16_t>(left);
}

void victor_takes_equipment() {
    CallSigns signs = call_signs();
    if (other_pilot.jet < current_pilot.jet) {
        std::swap(current_pilot.jet, other_pilot.jet);
        door_print("\r^3%s takes your plane, and gives you his.", signs.opponent);
        notify_pilot(other_pilot.pilot_number, "^3\rYou took %s's plane.", signs.player);
    }
    if (other_pilot.weapon < current_pilot.weapon) {
        std::swap(current_pilot.weapon, other_pilot.weapon);
        door_print("\r^3%s takes your weapons system.", signs.opponent);
        notify_pilot(other_pilot.pilot_number, "^3\rYou took %s's weapons system.", signs.player);
    }
}

void victor_airfield() {
    CallSigns signs = call_signs();
    if (other_pilot.airfield < current_pilot.airfield) {
        std::swap(current_pilot.airfield, other_pilot.airfield);
        other_pilot.migs_left = static_cast<int16_t>(other_pilot.airfield * 10);
        other_pilot.mayday_calls++;
        other_pilot.help_calls++;
        door_print("\r^3%s advances to airfield %d, and you go back to %d.", signs.opponent,
                   other_pilot.airfield, current_pilot.airfield);
        notify_pilot(other_pilot.pilot_number,
                     "^3You go on to airfield %d, and he goes down to airfield %d.",
                     other_pilot.airfield, current_pilot.airfield);
        return;
    }
    int count = current_pilot.airfield * 3;
    if (migs_bug_out(other_pilot.migs_left, count))
        notify_pilot(
            other_pilot.pilot_number,
            "^3After seeing your combat skills, %d MIG 25%s have bugged out of this level.", count,
            count > 1 ? "'s" : "");
    else
        notify_pilot(other_pilot.pilot_number,
                     "^3After seeing your combat skills, ALL remaining MIGS have bugged out of "
                     "this level.");
}
}  // namespace

// The outcomes of a duel (combat.h). Every outcome writes the opponent back
// while it still holds the busy lock, and only then removes it.

// Outcome 0: the player got away; both keep the hit points the fight left.
void duel_escaped(const char* path) {
    door_print("\r^3You've escaped with your life...");
    CallSigns signs = call_signs();
    notify_pilot(other_pilot.pilot_number, "^3You let %s get away with his life.", signs.player);
    duel_in_progress = 0;
    write_back_opponent(path, 0);
    if (!unlock_pilot(other_pilot.pilot_number))
        log_error("^3Error unlocking user %d", other_pilot.pilot_number);
    save_player();
}

// Outcome 1: the opponent was shot down.
void duel_won(const char* path) {
    duel_in_progress = 0;
    door_print("\r^5%s", kVictoryMessages[next_random() % 5]);
    winner_takes_money();
    other_pilot.dead = 1;
    set_field(other_pilot.last_downed_by, kDownedByWidth, call_signs().player);
    winner_airfield();
    winner_takes_equipment();
    write_back_opponent(path, 1);
    if (!unlock_pilot(other_pilot.pilot_number))
        log_error("\r^3Error unlocking user %d", other_pilot.pilot_number);
    save_player();
}

// Outcome 2: the player was shot down. The opponent gains the player's
// cash while the player's own record keeps it (the resurrection is paid
// from it). The caller then leaves the game.
void duel_lost(const char* path) {
    duel_in_progress = 0;
    door_print("\r^5%s", death_message());
    current_pilot.dead = 1;
    other_pilot.cash = add_capped(other_pilot.cash, current_pilot.cash);
    victor_migs();
    victor_takes_equipment();
    victor_airfield();
    write_back_opponent(path, 1);
    if (!unlock_pilot(other_pilot.pilot_number))
        log_error("\r^3Error inlocking user %d", other_pilot.pilot_number);
    host_idle();
    set_field(current_pilot.last_downed_by, kDownedByWidth, call_signs().opponent);
    save_player();
}

int cmd_fight() {
    if (current_pilot.user_fights_left > 0) return pilot_duel();
    door_print("\r^3You cannot fight anymore users today...^0");
    return 1;
}

// A caller who leaves in the middle of the fight leaves it without a
// result: nothing is written to the opponent, and the way out frees the
// busy lock.
int pilot_duel() {
    if (!account_files_exist()) return 1;
    clear_screen();
    list_pilots(1);
    door_print("\r\r^3Fight which pilot? ^2");
    if (!door_input()) return 0;
    snprintf(typed_name, sizeof typed_name, "%s", input_line);
    if (!find_opponent() || !opponent_accepted()) return 1;

    current_pilot.user_fights_left--;
    duel_in_progress = 1;
    switch (run_engagement()) {
        case kOpponentDown:
            duel_won(opponent_path);
            return 1;
        case kPlayerDown:
            duel_lost(opponent_path);
            return 0;  // the loser leaves the game
        case kGotAway:
            duel_escaped(opponent_path);
            return 1;
        default:
            return 0;  // the caller left
    }
}
