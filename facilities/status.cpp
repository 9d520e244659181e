// Not built yet: answers like an unknown command until this file's commands land.
#include "facilities/facilities.h"
#include "host/terminal.h"

void show_status(const PilotRecord&) { door_print("\r^3Unknown command, type help for a list of commands."); }
void list_pilots(int16_t) {}
void spy_on_pilot() { door_print("\r^3Unknown command, type help for a list of commands."); }
