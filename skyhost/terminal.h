// The local terminal of a caller: raw mode while a session runs, restored
// on every way out (normal end, the signals the host handles, and crashes).
#pragma once

namespace skyhost {

// Puts `fd` into raw mode (cfmakeraw) when it is a terminal; 1 when it did.
int terminal_raw(int fd);
// Restores the mode saved by terminal_raw; safe to call more than once and
// from a signal handler.
void terminal_restore();

}  // namespace skyhost
