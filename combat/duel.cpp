// Not built yet: answers like an unknown command until this file's commands land.
#include "combat/combat.h"
#include "host/terminal.h"

void pilot_duel() { door_print("\r^3Unknown command, type help for a list of commands."); }
