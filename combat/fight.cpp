// FIGHT: the day's pilot fights, then a duel against another pilot's saved
// account. The opponent is found by call sign with the account scan, refused when it is
// the player, dead, on line in the game or already held by another duel
// (its busy lock), and fought with duel_in_progress set, so every shot
// reaches the opponent's report file. The opponent's account is read at
// the scan and again once its busy lock is held, and written back once,
// with the outcome, while the lock is still held.
#include <cassert>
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
#include "data/game_state.h"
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

// The duel being arranged, for the one FIGHT command: the call sign as
// typed (input_line is reused by the prompts of the fight), and once the
// scan has found it, the opponent's account and its file.
struct Duel {
    char typed[kInputLineSize];
    char path[kPathSize];
    PilotRecord opponent;
};

// The two call signs as the texts of the duel show them, on the caller's
// screen and in the opponent's report file.
struct CallSigns {
    char player[kCallSignWidth + 1];
    char opponent[kCallSignWidth + 1];
};

CallSigns call_signs(const PilotRecord& opponent) {
    CallSigns signs;
    field_for_screen(game.current_pilot.call_sign, kCallSignWidth, signs.player);
    field_for_screen(opponent.call_sign, kCallSignWidth, signs.opponent);
    return signs;
}

// Scans for the typed call sign, stopping at the first match, which is
// kept in the duel with its path. An unreadable account is logged and ends
// the search without a word to the caller.
int find_opponent(Duel& duel) {
    int found = 0;
    int unreadable = 0;
    ScanRule rule{ScanFailure::end, 0, duel.typed};
    int ran = account_scan(rule, [&](const char* path, PilotRecord& account) {
        if (!same_field(account.call_sign, kCallSignWidth, duel.typed)) return 1;
        if (!whole_record(path)) {
            log_error("\r^3Unable to read %s's account.", duel.typed);
            unreadable = 1;
            return 0;
        }
        snprintf(duel.path, sizeof duel.path, "%s", path);
        duel.opponent = account;
        found = 1;
        return 0;
    });
    if (!ran || unreadable) return 0;
    if (!found) door_print("\r^3Unable to fight %s.", duel.typed);
    return found;
}

// The refusal the opponent meets, in the order of the checks, or nullptr.
const char* refusal(const PilotRecord& opponent) {
    char player[kCallSignWidth + 1];
    field_text(game.current_pilot.call_sign, kCallSignWidth, player);
    if (same_field(opponent.call_sign, kCallSignWidth, player))
        return "\r^3You cannot fight yourself...";
    if (opponent.dead != 0) return "\r^3That player is already dead!";
    // Every node counts, the player's own included.
    if (pilot_in_game(opponent, -1)) return "\r^3That player is in the game, try again later...";
    return nullptr;
}

// The opponent's account read again once the busy lock is held: from now
// on nobody else writes it (an arriving owner is turned away, a robbery
// passes it over), so the duel fights what it will write back. 1 when it
// is still the pilot that was asked for; 0 when it cannot be read (logged)
// or -1 when it now holds another call sign.
int read_opponent_again(Duel& duel) {
    int16_t number = duel.opponent.pilot_number;
    duel.opponent = PilotRecord{};
    if (!read_pilot_file(duel.path, duel.opponent) || !whole_record(duel.path)) {
        log_error("\r^3Unable to read %s's account.", duel.typed);
        return 0;
    }
    duel.opponent.pilot_number = number;
    return same_field(duel.opponent.call_sign, kCallSignWidth, duel.typed) ? 1 : -1;
}

// The checks, in order; each refusal ends FIGHT before anything is used
// up. The busy lock is taken last, so a refused opponent is never locked;
// then the account is read again and checked again under the lock, within
// the section that took it, so that an owner who arrived just before is
// seen in the game, and one who arrives later finds the lock held. Nothing
// is said to the caller inside the section.
int opponent_accepted(Duel& duel) {
    if (const char* text = refusal(duel.opponent)) {
        door_print("%s", text);
        return 0;
    }
    int16_t number = duel.opponent.pilot_number;
    const char* refused = nullptr;
    int again = 1;
    host_begin_exclusive();
    if (!lock_pilot(number)) {
        refused = "\r^3That user is already in combat!";
    } else {
        again = read_opponent_again(duel);
        if (again == 1) refused = refusal(duel.opponent);
    }
    int accepted = refused == nullptr && again == 1;
    if (!accepted) unlock_pilot(number);
    host_end_exclusive();
    if (refused != nullptr) door_print("%s", refused);
    if (again == -1) door_print("\r^3Unable to fight %s.", duel.typed);
    return accepted;
}

// Written only while the busy lock is still this door's (see write_back_held).
void write_back_opponent(const char* path, const PilotRecord& opponent, int with_period) {
    if (write_back_held(path, opponent.pilot_number, opponent)) return;
    CallSigns signs = call_signs(opponent);
    report_failure(with_period ? "\r^3Error updating %s's account, %s."
                               : "\r^3Error updating %s's account, %s",
                   signs.opponent, path);
}

void save_player() {
    if (!save_pilot())
        report_failure("\r^3Error on account update, %s.",
                       account_file(game.current_pilot.pilot_number));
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

void winner_takes_money(PilotRecord& opponent) {
    CallSigns signs = call_signs(opponent);
    if (opponent.cash > 2) {
        uint32_t half = opponent.cash / 2;
        move_cash(opponent.cash, game.current_pilot.cash, half);
        door_print("\r^2You take 50%% of %s's money.\r", signs.opponent);
    } else {
        door_print("\r^2%s has no money to steal.", signs.opponent);
    }
}

void winner_airfield(PilotRecord& opponent) {
    if (game.current_pilot.airfield < opponent.airfield) {
        std::swap(game.current_pilot.airfield, opponent.airfield);
        game.current_pilot.migs_left = static_cast<int16_t>(game.current_pilot.airfield * 10);
        game.current_pilot.mayday_calls++;
        game.current_pilot.help_calls++;
        door_print("\r^3You go on to airfield %d, and he goes down to airfield %d.",
                   game.current_pilot.airfield, opponent.airfield);
        return;
    }
    int count = opponent.airfield * 3;
    if (migs_bug_out(game.current_pilot.migs_left, count))
        door_print(
            "\r\r^3After seeing your combat skills, %d MIG 25%s have bugged out of this level..",
            count, count > 1 ? "'s" : "");
    else
        door_print(
            "\r\r^3After seeing your combat skills, ALL remaining MIGS have bugged out of this "
            "level..\r");
}

void winner_takes_equipment(PilotRecord& opponent) {
    CallSigns signs = call_signs(opponent);
    if (opponent.jet > game.current_pilot.jet) {
        door_print("\r^3You take his jet.");
        notify_pilot(opponent.pilot_number, "^3\r%s takes your plane.", signs.player);
        std::swap(game.current_pilot.jet, opponent.jet);
    }
    if (opponent.weapon > game.current_pilot.weapon) {
        door_print("\r^3You take his weapons systems...");
        notify_pilot(opponent.pilot_number, "^3\r%s takes your weapons system.", signs.player);
        std::swap(game.current_pilot.weapon, opponent.weapon);
    }
}

// The opponent's MIGs after shooting the player down: they fall by the
// player's airfield x 3, and an airfield left without MIGs advances the
// opponent.
void victor_migs(PilotRecord& opponent) {
    int left = opponent.migs_left - game.current_pilot.airfield * 3;
    if (left < 1) {
        opponent.airfield++;
        left = opponent.airfield * 10;
    }
    opponent.migs_left = static_cast<int16_t>(left);
}

void victor_takes_equipment(PilotRecord& opponent) {
    CallSigns signs = call_signs(opponent);
    if (opponent.jet < game.current_pilot.jet) {
        std::swap(game.current_pilot.jet, opponent.jet);
        door_print("\r^3%s takes your plane, and gives you his.", signs.opponent);
        notify_pilot(opponent.pilot_number, "^3\rYou took %s's plane.", signs.player);
    }
    if (opponent.weapon < game.current_pilot.weapon) {
        std::swap(game.current_pilot.weapon, opponent.weapon);
        door_print("\r^3%s takes your weapons system.", signs.opponent);
        notify_pilot(opponent.pilot_number, "^3\rYou took %s's weapons system.", signs.player);
    }
}

void victor_airfield(PilotRecord& opponent) {
    CallSigns signs = call_signs(opponent);
    if (opponent.airfield < game.current_pilot.airfield) {
        std::swap(game.current_pilot.airfield, opponent.airfield);
        opponent.migs_left = static_cast<int16_t>(opponent.airfield * 10);
        opponent.mayday_calls++;
        opponent.help_calls++;
        door_print("\r^3%s advances to airfield %d, and you go back to %d.", signs.opponent,
                   opponent.airfield, game.current_pilot.airfield);
        notify_pilot(opponent.pilot_number,
                     "^3You go on to airfield %d, and he goes down to airfield %d.",
                     opponent.airfield, game.current_pilot.airfield);
        return;
    }
    int count = game.current_pilot.airfield * 3;
    if (migs_bug_out(opponent.migs_left, count))
        notify_pilot(
            opponent.pilot_number,
            "^3After seeing your combat skills, %d MIG 25%s have bugged out of this level.", count,
            count > 1 ? "'s" : "");
    else
        notify_pilot(opponent.pilot_number,
                     "^3After seeing your combat skills, ALL remaining MIGS have bugged out of "
                     "this level.");
}
}  // namespace

// The outcomes of a duel (combat.h). Every outcome writes the opponent back
// while it still holds the busy lock, and only then removes it.

namespace {
// What every outcome needs: the duel under way, and this door the one that
// took the opponent's lock (the file may have been removed since).
void assert_duel_under_way(const PilotRecord& opponent) {
    assert(game.duel_in_progress && "a duel's outcome without a duel");
    assert(game.held_lock.fd >= 0 && game.held_lock.number == opponent.pilot_number &&
           "a duel's outcome without the opponent's busy lock");
    (void)opponent;
}
}  // namespace

// Outcome 0: the player got away; both keep the hit points the fight left.
void duel_escaped(const char* path, PilotRecord& opponent) {
    assert_duel_under_way(opponent);
    door_print("\r^3You've escaped with your life...");
    CallSigns signs = call_signs(opponent);
    notify_pilot(opponent.pilot_number, "^3You let %s get away with his life.", signs.player);
    game.duel_in_progress = 0;
    write_back_opponent(path, opponent, 0);
    if (!unlock_pilot(opponent.pilot_number))
        log_error("^3Error unlocking user %d", opponent.pilot_number);
    save_player();
}

// Outcome 1: the opponent was shot down.
void duel_won(const char* path, PilotRecord& opponent) {
    assert_duel_under_way(opponent);
    game.duel_in_progress = 0;
    door_print("\r^5%s", kVictoryMessages[next_random() % 5]);
    winner_takes_money(opponent);
    opponent.dead = 1;
    set_field(opponent.last_downed_by, kDownedByWidth, call_signs(opponent).player);
    winner_airfield(opponent);
    winner_takes_equipment(opponent);
    write_back_opponent(path, opponent, 1);
    if (!unlock_pilot(opponent.pilot_number))
        log_error("\r^3Error unlocking user %d", opponent.pilot_number);
    save_player();
}

// Outcome 2: the player was shot down. The opponent gains the player's
// cash while the player's own record keeps it (the resurrection is paid
// from it). The caller then leaves the game.
void duel_lost(const char* path, PilotRecord& opponent) {
    assert_duel_under_way(opponent);
    game.duel_in_progress = 0;
    door_print("\r^5%s", death_message());
    game.current_pilot.dead = 1;
    opponent.cash = add_capped(opponent.cash, game.current_pilot.cash);
    victor_migs(opponent);
    victor_takes_equipment(opponent);
    victor_airfield(opponent);
    write_back_opponent(path, opponent, 1);
    if (!unlock_pilot(opponent.pilot_number))
        log_error("\r^3Error inlocking user %d", opponent.pilot_number);
    host_idle(kYieldOnly);
    set_field(game.current_pilot.last_downed_by, kDownedByWidth, call_signs(opponent).opponent);
    save_player();
}

int cmd_fight() {
    if (game.current_pilot.user_fights_left > 0) return pilot_duel();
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
    Duel duel;
    snprintf(duel.typed, sizeof duel.typed, "%s", door_link.input_line);
    if (!find_opponent(duel) || !opponent_accepted(duel)) return 1;

    game.current_pilot.user_fights_left--;
    game.duel_in_progress = 1;
    switch (run_engagement(duel.opponent)) {
        case kOpponentDown:
            duel_won(duel.path, duel.opponent);
            return 1;
        case kPlayerDown:
            duel_lost(duel.path, duel.opponent);
            return 0;  // the loser leaves the game
        case kGotAway:
            duel_escaped(duel.path, duel.opponent);
            return 1;
        default:
            return 0;  // the caller left
    }
}
