// Not built yet: answers like an unknown command until this file's commands land.
#include "combat/combat.h"
#include "host/terminal.h"

void firing_exchange() {}
