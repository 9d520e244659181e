// Air combat: the commands ATTACK (attack.cpp: MIG patrols, and the final
// duel of final_duel.cpp), FIGHT (fight.cpp: duels between pilots) and
// WINNERS (winners.cpp: the hall of fame), on the engagement loop
// (engagement.cpp) and the firing exchange (exchange.cpp).
//
// Functions that return int and may meet the caller leaving return 1 while
// the caller stays and 0 when the caller leaves (a way out the caller
// asked for, or the game's own: shot down, the MIG-29 won).
#pragma once

// The commands of the command table.
[[nodiscard]] int cmd_attack();
[[nodiscard]] int cmd_fight();
int cmd_winners();  // always 1

[[nodiscard]] int firing_exchange();

// What the engagement loop ends in.
enum Engagement {
    kGotAway = 0,
    kOpponentDown = 1,
    kPlayerDown = 2,
    kCallerLeft = 3,  // the caller left at the loop's prompt or the exchange's key wait
};
[[nodiscard]] int run_engagement();
void call_mayday();
void summon_squadron();
[[nodiscard]] int attack_migs();
[[nodiscard]] int final_duel();
void hall_of_fame_add();
void show_winners();
[[nodiscard]] int pilot_duel();
// The outcomes of a duel (fight.cpp), each given the opponent's account
// path: pilot_duel's last step, and the tests' way to play one alone.
void duel_escaped(const char* path);
void duel_won(const char* path);
void duel_lost(const char* path);
