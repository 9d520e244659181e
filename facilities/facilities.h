// Base facilities: hangar, status, roster and spying, shops, lottery,
// officers' club and the hangar robbery.
#pragma once

#include <cstdint>

#include "data/pilot_record.h"

// The commands among these return 1 while the caller stays and 0 when the
// caller leaves at one of their prompts.
[[nodiscard]] int hangar_repairs();
void show_status(const PilotRecord& pilot);
void list_pilots(int16_t hide_dead);
[[nodiscard]] int spy_on_pilot();
[[nodiscard]] int jet_shop();
[[nodiscard]] int arms_shop();
[[nodiscard]] int play_lottery();
[[nodiscard]] int officers_club();
void rob_hangar();
