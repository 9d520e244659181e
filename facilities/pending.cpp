// Commands whose code has not landed yet answer like an unknown command.
// Each definition here goes away when its command is built.
#include "facilities/facilities.h"
#include "host/terminal.h"

namespace {
void not_yet() { door_print("\r^3Unknown command, type help for a list of commands."); }
}  // namespace

void hangar_repairs() { not_yet(); }
void show_status(const PilotRecord&) { not_yet(); }
void list_pilots(int16_t) {}
void spy_on_pilot() { not_yet(); }
void jet_shop() { not_yet(); }
void arms_shop() { not_yet(); }
void play_lottery() { not_yet(); }
void officers_club() { not_yet(); }
void rob_hangar() { not_yet(); }
