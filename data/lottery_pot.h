// The shared lottery pot, LOTTERY.DAT: two bytes, little-endian.
#pragma once

void load_lottery_pot();
void save_lottery_pot();
