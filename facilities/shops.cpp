// Not built yet: answers like an unknown command until this file's commands land.
#include "facilities/facilities.h"
#include "host/terminal.h"

void jet_shop() { door_print("\r^3Unknown command, type help for a list of commands."); }
void arms_shop() { door_print("\r^3Unknown command, type help for a list of commands."); }
