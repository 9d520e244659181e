// Air combat: the commands ATTACK (attack.cpp: MIG patrols, and the final
// duel of final_duel.cpp), FIGHT (fight.cpp: duels between pilots) and
// WINNERS (winners.cpp: the hall of fame), on the engagement loop
// (engagement.cpp) and the firing exchange (exchange.cpp).
//
// Functions that return int and may meet the caller leaving return 1 while
// the caller stays and 0 when the caller leaves (a way out the caller
// asked for, or the game's own: shot down, the MIG-29 won).
#pragma once

#include "data/pilot_record.h"

// The commands of the command table.
[[nodiscard]] int cmd_attack();
[[nodiscard]] int cmd_fight();
int cmd_winners();  // always 1

[[nodiscard]] int firing_exchange(PilotRecord& opponent);

// What the engagement loop ends in.
enum Engagement {
    kGotAway = 0,
    kOpponentDown = 1,
    kPlayerDown = 2,
    kCallerLeft = 3,  // the caller left at the loop's prompt or the exchange's key wait
};
[[nodiscard]] int run_engagement(PilotRecord& opponent);
void call_mayday();
void summon_squadron(PilotRecord& opponent);
[[nodiscard]] int attack_migs();
// The opponent of a MIG patrol: `group_size` MIG-25s of the pilot's airfield
// fought as one, with the pooled hit points, named after the answer as
// typed ("2 MIG 25s").
PilotRecord mig_group(int16_t group_size, const char* typed);
[[nodiscard]] int final_duel();
// The opponent of the final duel: the MIG-29, 360 hit points, flying the
// pilot's own jet and weapon.
PilotRecord mig29_against(const PilotRecord& pilot);
void hall_of_fame_add();
void show_winners();
[[nodiscard]] int pilot_duel();
// The outcomes of a duel (fight.cpp), each given the opponent's account
// path and record: pilot_duel's last step, and the tests' way to play one
// alone.
void duel_escaped(const char* path, PilotRecord& opponent);
void duel_won(const char* path, PilotRecord& opponent);
void duel_lost(const char* path, PilotRecord& opponent);
