// The engagement loop every air fight is played with, and its two emergency
// calls: a mayday that restores hit points and a squadron summons that
// damages the opponent. Both calls are refused in a duel between pilots.
//
// The loop changes only the two hit_points fields (the player's and the
// opponent's it is given) and the player's mayday_calls and help_calls;
// saving and rewards belong to the caller.
#include "combat/combat.h"
#include "combat/combat_values.h"
#include "data/error_log.h"
#include "data/game_state.h"
#include "data/report_file.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {

constexpr int kFighting = -1;  // no end yet

// A RUN: half the time the player gets away; otherwise the opponent cuts
// the player off, which costs nothing else and draws no fire.
int try_to_run(const PilotRecord& opponent) {
    if (roll(100) <= 50) return kGotAway;
    if (game.duel_in_progress) {
        char player[kCallSignWidth + 1];
        char name[kCallSignWidth + 1];
        field_for_screen(game.current_pilot.call_sign, kCallSignWidth, player);
        field_for_screen(opponent.call_sign, kCallSignWidth, name);
        notify_pilot(opponent.pilot_number, "^3%s tried to run but you cut him off.", player);
        door_print("\r^3%s cuts you off, you cannot get away.", name);
    } else {
        door_print("\r^3A MIG-25 cuts you off, you cannot get away...");
    }
    return kFighting;
}

}  // namespace

int run_engagement(PilotRecord& opponent) {
    char name[kCallSignWidth + 1];
    field_for_screen(opponent.call_sign, kCallSignWidth, name);
    door_print("\r^3You are attacked by %s.", name);
    int result = kFighting;
    while (result == kFighting) {
        door_print("\r^3You have ^5%d^3 hit points left.\r", game.current_pilot.hit_points);
        door_print("\r^3Fight, Run, Mayday, Summon \rCommand^4:^2 ");
        if (!door_input()) return kCallerLeft;
        if (same_word(door_link.input_line, "RUN")) {
            result = try_to_run(opponent);
        } else if (same_word(door_link.input_line, "Fight")) {
            if (!firing_exchange(opponent)) return kCallerLeft;
        } else if (same_word(door_link.input_line, "MayDay")) {
            if (game.duel_in_progress)
                door_print("\r^3You cannot call mayday when doing user to user combat.");
            else
                call_mayday();
        } else if (same_word(door_link.input_line, "Summon")) {
            if (game.duel_in_progress)
                door_print("\r^3You cannot summon any jets when doing user to user combat.");
            else
                summon_squadron(opponent);
        }
        if (game.current_pilot.hit_points < 1) {
            char last_words[kQuipWidth + 1];
            field_text(game.current_pilot.quip_killed, kQuipWidth, last_words);
            door_print("\r^3You screem at your opponent as your plane goes down.\r\"%s\"",
                       last_words);
            result = kPlayerDown;
        } else if (opponent.hit_points < 1) {
            result = kOpponentDown;
        }
    }
    return result;
}

// Restores up to the full strength of the airfield (airfield x 10). A
// healing that would pass it sets the hit points to it, also for a pilot who
// held more (hit points bought in the hangar, or kept when a duel moved the
// pilot down an airfield).
void call_mayday() {
    if (game.current_pilot.mayday_calls < 1) {
        door_print("\r^3Your call for help was detected and jambed.");
        return;
    }
    game.current_pilot.mayday_calls--;
    int healing = jet_strength(game.current_pilot.jet) * (roll(50) / 10);
    door_print("\r^3Simulation halted temporarily.");
    int cap = game.current_pilot.airfield * 10;
    if (game.current_pilot.hit_points + healing > cap) {
        door_print("\r^3You recover all of your hit points back.");
        game.current_pilot.hit_points = clamp_to_i16(cap);
    } else {
        door_print("\r^3You recover ^5%d^3 hit points back!", healing);
        game.current_pilot.hit_points = clamp_to_i16(game.current_pilot.hit_points + healing);
    }
}

void summon_squadron(PilotRecord& opponent) {
    if (game.current_pilot.help_calls < 1) {
        door_print("\r^3Your squadran doesnt respond, They're sick of bailing you out.");
        return;
    }
    game.current_pilot.help_calls--;
    int damage = weapon_strength(game.current_pilot.weapon) * (roll(50) / 10);
    door_print(
        "\r^3Your squadran distracts the MIG(s) long enough for you to sneek in a missle "
        "shot.");
    door_print("\r^3They take %d damage to their plane.", damage);
    lower_hit_points(opponent.hit_points, damage);
}
