// ATTACK: the day's MIG fights, then at airfields 1 to 30 a MIG patrol (at
// airfield 31 the final duel, combat/final_duel.cpp). A group of the
// airfield's MIG-25s is fought as one opponent, the bounty is paid for a
// group shot down, and clearing the last MIGs moves the pilot on
// to the next airfield. Being shot down here kills the pilot.
#include <cstdint>
#include <cstdio>

#include "combat/combat.h"
#include "combat/combat_values.h"
#include "data/account_file.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {

// Asks how many MIGs to fight until the answer is in range: `size` gets
// the group size with the line as typed in `typed`, or 0 when the caller
// backs out (QUIT, 0, or a line without a number). Returns 0 when the
// caller leaves.
int ask_group_size(int16_t& size, char* typed, size_t typed_size) {
    for (;;) {
        door_print("\r^3Fight how many MIGS? ^2");
        if (!door_input()) return 0;
        size = static_cast<int16_t>(parse_number(door_link.input_line));
        if (same_word(door_link.input_line, "QUIT") || size == 0) {
            size = 0;
            return 1;
        }
        if (size >= 1 && size <= game.current_pilot.migs_left) {
            snprintf(typed, typed_size, "%s", door_link.input_line);
            return 1;
        }
    }
}

// group size x bounty per MIG x airfield. The product of the 16-bit values
// can pass 32 bits, and an operator may set a negative bounty: it is held
// to 0 .. 4294967295 instead of wrapping.
uint32_t group_bounty(int16_t group_size) {
    long long bounty =
        static_cast<long long>(group_size) * game.config.mig_bounty * game.current_pilot.airfield;
    if (bounty < 0) return 0;
    if (bounty > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(bounty);
}

void clear_airfield() {
    game.current_pilot.airfield++;
    door_print("\r^3All MIG-25's have been shot down, you will now advance air field %d",
               game.current_pilot.airfield);
    game.current_pilot.hit_points = clamp_to_i16(game.current_pilot.airfield * 10);
    game.current_pilot.migs_left = game.current_pilot.hit_points;
    game.current_pilot.mayday_calls++;
    game.current_pilot.help_calls++;
}

void group_shot_down(int16_t group_size, uint32_t bounty) {
    char call_sign[kCallSignWidth + 1];
    field_text(game.current_pilot.call_sign, kCallSignWidth, call_sign);
    door_print("\r^3Congratulations %s, you have killed %d MIG%s.", call_sign, group_size,
               group_size > 1 ? "S" : "");
    door_print("\rAs you investigate the wreckage you find ^5$%lu ^3dollar%s.",
               static_cast<unsigned long>(bounty), bounty > 1 ? "s" : "");
    game.current_pilot.cash = add_capped(game.current_pilot.cash, bounty);
    game.current_pilot.migs_left = clamp_to_i16(game.current_pilot.migs_left - group_size);
    if (game.current_pilot.migs_left < 1) clear_airfield();
    if (!save_pilot())
        report_failure("\r^3Error on account update, %s.",
                       account_file(game.current_pilot.pilot_number));
}

// The pilot is saved dead and the caller leaves: returns 0.
int player_shot_down() {
    door_print("\r^5%s", death_message());
    game.current_pilot.dead = 1;
    if (!save_pilot())
        report_failure("\r^3Error on account delete, %s.",
                       account_file(game.current_pilot.pilot_number));
    door_print("\r^3Returning you to where you came from.....");
    return 0;
}

}  // namespace

int cmd_attack() {
    if (game.current_pilot.mig_fights_left <= 0) {
        door_print("\r^3You cannot fight anymore migs today...^0");
        return 1;
    }
    if (game.current_pilot.airfield > 30) return final_duel();
    return attack_migs();
}

PilotRecord mig_group(int16_t group_size, const char* typed) {
    PilotRecord migs{};
    // The MIGs fly the entry of airfield - 1, the nearest one for an
    // airfield beyond the catalogue (or below airfield 1 in a damaged record).
    int16_t level = static_cast<int16_t>(catalog_index(game.current_pilot.airfield - 1));
    migs.jet = level;
    migs.weapon = level;
    migs.hit_points = clamp_to_i16(static_cast<long long>(group_size) * game.config.mig_hit_points);
    char name[kInputLineSize + 16];
    snprintf(name, sizeof name, "%s MIG 25%s", typed, group_size > 1 ? "s" : "");
    set_field(migs.call_sign, kCallSignWidth, name);
    return migs;
}

int attack_migs() {
    door_print("\r^3There are ^5%d^3 MIGS in the area.", game.current_pilot.migs_left);
    if (game.current_pilot.migs_left <= 0) {
        door_print("\r^3Looks like another sunday cruise....");
        return 1;
    }
    door_print("\rIntentions are high, you have permision to fire at will.");

    char typed[kInputLineSize];
    int16_t group_size = 1;
    if (roll(10) == 4) {
        door_print("\r\r\r^5***WARNING***\r^3You've been jumped by a stray mig!^0\r\r");
        snprintf(typed, sizeof typed, "1");
    } else {
        if (!ask_group_size(group_size, typed, sizeof typed)) return 0;
        if (group_size == 0) return 1;
    }

    game.current_pilot.mig_fights_left--;
    PilotRecord migs = mig_group(group_size, typed);
    uint32_t bounty = group_bounty(group_size);
    switch (run_engagement(migs)) {
        case kGotAway:
            door_print("\r^3You have escaped with your life...");
            return 1;
        case kOpponentDown:
            group_shot_down(group_size, bounty);
            return 1;
        case kPlayerDown:
            return player_shot_down();
        default:
            return 0;  // the caller left
    }
}
