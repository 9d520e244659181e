// Not built yet: answers like an unknown command until this file's commands land.
#include "combat/combat.h"
#include "host/terminal.h"

void final_duel() { door_print("\r^3Unknown command, type help for a list of commands."); }
void hall_of_fame_add() {}
void show_winners() { door_print("\r^3Unknown command, type help for a list of commands."); }
