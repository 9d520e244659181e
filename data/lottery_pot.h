// The shared lottery pot, LOTTERY.DAT: two bytes, little-endian. Every
// writer of the file, the game's tickets and prizes and skypack's gold
// alike, replaces it through write_pot_file, inside the exclusive section
// that orders its read-modify-write against the other nodes'.
#pragma once

#include <cstdint>

// Reads the pot of the file at `path`: 1 with `pot` set (a file shorter
// than two bytes counts its missing bytes as 0); 0 when the file cannot be
// opened or read, `pot` untouched and errno saying why (ENOENT: there is no
// such file in any letter case).
int read_pot_file(const char* path, uint16_t& pot);
// Replaces the file at `path` with `pot` through a flushed temporary file
// and a rename. The caller holds the exclusive section. 1 when written; 0
// when not, and the old file is untouched.
int write_pot_file(const char* path, uint16_t pot);

// The game's pot, in `lottery_pot`, from game_dir's LOTTERY.DAT.
// Reads the pot. A missing file is created with the refill amount inside an
// exclusive section of its own (the caller may hold one already), keeping
// a pot another node has just created: 0 when that file could not be
// written, else 1.
int load_lottery_pot();
// Applies the refill rule to `lottery_pot` and replaces the file with it:
// 1 when it was written. The caller holds the exclusive section.
int save_lottery_pot();
