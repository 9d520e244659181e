// The local terminal of a caller: raw mode while a session runs, restored
// on every way out (normal end, the signals the host handles, and crashes).
#pragma once

namespace skyhost {

// Puts `fd` into raw mode (cfmakeraw) when it is a terminal; 1 when it did.
int terminal_raw(int fd);
// Restores the mode saved by terminal_raw; safe to call more than once and
// from a signal handler.
void terminal_restore();

// Asks the terminal on `in_fd`/`out_fd` whether it shows UTF-8, whatever
// the locale says: prints a character that is two bytes in UTF-8 and asks
// where the cursor went (one column: UTF-8; two: a single-byte character
// set), then blanks the line again. 1 UTF-8, 0 not, -1 no answer within
// `timeout_ms` (or not a terminal).
int terminal_shows_utf8(int in_fd, int out_fd, int timeout_ms);

}  // namespace skyhost
