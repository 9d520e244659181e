// Base facilities: hangar, status, roster and spying, shops, lottery,
// officers' club and the hangar robbery.
#pragma once

#include <cstdint>

#include "data/pilot_record.h"

void hangar_repairs();
void show_status(const PilotRecord& pilot);
void list_pilots(int16_t hide_dead);
void spy_on_pilot();
void jet_shop();
void arms_shop();
void play_lottery();
void officers_club();
void rob_hangar();
