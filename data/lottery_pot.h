// The shared lottery pot, LOTTERY.DAT: two bytes, little-endian.
#pragma once

// Reads the pot into `lottery_pot`. A missing file is created with the
// refill amount (inside an exclusive section, keeping a pot another node
// has just created): 0 when that file could not be written, else 1.
int load_lottery_pot();
// Applies the refill rule to `lottery_pot` and replaces the file with it:
// 1 when it was written.
int save_lottery_pot();
