// Air combat: the commands ATTACK (attack.cpp: MIG patrols, and the final
// duel of final_duel.cpp), FIGHT (fight.cpp: duels between pilots) and
// WINNERS (winners.cpp: the hall of fame), on the engagement loop
// (engagement.cpp) and the firing exchange (exchange.cpp).
//
// Every function here works on the caller's pilot, game.current_pilot, and
// an opponent record it is given or makes; every one may print, and those
// that ask the caller wait for the answer. Functions that return int and
// may meet the caller leaving return 1 while the caller stays and 0 when
// the caller leaves (a way out the caller asked for, or the game's own:
// shot down, the MIG-29 won), and a 0 is passed on at once.
#pragma once

#include <cstdint>

#include "data/pilot_record.h"

// --- the commands of the command table -------------------------------------

// ATTACK: refused when the day's MIG fights are used up; at airfield 31 the
// final duel, else a MIG patrol.
[[nodiscard]] int cmd_attack();
// FIGHT: refused when the day's pilot fights are used up, else a duel.
[[nodiscard]] int cmd_fight();
// WINNERS: the hall of fame. Always 1.
int cmd_winners();

// --- the fight -------------------------------------------------------------

// One exchange of fire against `opponent`: the key wait, the timed count
// on the serial line (taken from the host and given back; the door must
// not hold it already), the player's shot, the opponent's return fire and
// perhaps its missile. Changes the two hit points; in a duel every shot
// also goes to the opponent's report file. Writes the two trace lines to
// the error log. 0 when the caller leaves at the key wait, before anything
// of the exchange is applied.
[[nodiscard]] int firing_exchange(PilotRecord& opponent);

// What the engagement loop ends in.
enum Engagement {
    kGotAway = 0,
    kOpponentDown = 1,
    kPlayerDown = 2,
    kCallerLeft = 3,  // the caller left at the loop's prompt or the exchange's key wait
};
// The fight against `opponent` until one side is below 1 hit point or the
// player gets away, at the prompt "Fight, Run, Mayday, Summon". Changes the
// two hit points and the player's mayday and help calls; saves nothing.
[[nodiscard]] int run_engagement(PilotRecord& opponent);
// The emergency calls of the loop (refused in a duel by the loop itself):
// a mayday restores the player's hit points, a squadron damages `opponent`.
void call_mayday();
void summon_squadron(PilotRecord& opponent);

// --- ATTACK ----------------------------------------------------------------

// A MIG patrol at airfields 1 to 30: the question how many, the fight
// against the group, the bounty and the airfield's advance (saved), or
// the pilot shot down (saved dead; returns 0).
[[nodiscard]] int attack_migs();
// The opponent of a MIG patrol: `group_size` MIG-25s of the pilot's airfield
// fought as one, with the pooled hit points, named after the answer as
// typed ("2 MIG 25s").
PilotRecord mig_group(int16_t group_size, const char* typed);
// ATTACK at airfield 31: the duel with the MIG-29. A winner enters the hall
// of fame and the account is deleted (returns 0); anything else sends the
// pilot back to airfield 30 (saved).
[[nodiscard]] int final_duel();
// The opponent of the final duel: the MIG-29, 360 hit points, flying the
// pilot's own jet and weapon.
PilotRecord mig29_against(const PilotRecord& pilot);

// --- WINNERS ---------------------------------------------------------------

// Appends the caller's call sign and today's date to HALLFAME.TXT inside an
// exclusive section of its own (flushed); a file that cannot be written is
// logged.
void hall_of_fame_add();
// The hall of fame, page by page; stops when the session is ending.
void show_winners();

// --- FIGHT -----------------------------------------------------------------

// The duel: the roster, the call sign asked, the opponent found by the
// account scan and checked, its busy lock taken, the fight, and the
// outcome written back to the opponent's account while the lock is held.
// A caller who leaves during the fight leaves without a result (returns 0,
// nothing written to the opponent; the way out frees the lock).
[[nodiscard]] int pilot_duel();
// The outcomes of a duel, each given the opponent's account path and the
// duel's record of it: pilot_duel's last step, and the tests' way to play
// one alone. Each needs the duel under way (game.duel_in_progress) and this
// door holding the opponent's busy lock, ends the duel, writes the
// opponent back inside a section while the lock is still its own, removes
// the lock and saves the player; a failure of each is logged.
void duel_escaped(const char* path, PilotRecord& opponent);
void duel_won(const char* path, PilotRecord& opponent);
void duel_lost(const char* path, PilotRecord& opponent);
