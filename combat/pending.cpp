// Commands whose code has not landed yet answer like an unknown command.
// Each definition here goes away when its command is built.
#include "combat/combat.h"
#include "host/terminal.h"

namespace {
void not_yet() { door_print("\r^3Unknown command, type help for a list of commands."); }
}  // namespace

void firing_exchange() {}
int run_engagement() { return 0; }
void call_mayday() {}
void summon_squadron() {}
void attack_migs() { not_yet(); }
void final_duel() { not_yet(); }
void hall_of_fame_add() {}
void show_winners() { not_yet(); }
void pilot_duel() { not_yet(); }
