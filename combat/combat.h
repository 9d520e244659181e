// Air combat: the firing exchange, the engagement loop, MIG patrols, the
// final duel and hall of fame, and duels between pilots.
#pragma once

void firing_exchange();
int run_engagement();  // 0 got away, 1 opponent shot down, 2 player shot down
void call_mayday();
void summon_squadron();
void attack_migs();
void final_duel();
void hall_of_fame_add();
void show_winners();
void pilot_duel();
