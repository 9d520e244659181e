// Not built yet: answers like an unknown command until this file's commands land.
#include "combat/combat.h"
#include "host/terminal.h"

int run_engagement() { return 0; }
void call_mayday() {}
void summon_squadron() {}
