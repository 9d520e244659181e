// The host's log: one line per event with a time stamp, to standard error
// or to the file that --log names. Node session starts and ends, login
// failures and door crashes are logged; passwords never are.
#pragma once

#include <string>

namespace skyhost {

// Sends log lines to `path` (appended, created with mode 0640), or to
// standard error when empty. Call before any thread starts (the mode's
// set-up). 1 when the log could be opened; else the log stays where it was.
int log_open(const std::string& path);
// The descriptor log lines go to (the door's standard error goes there too).
int log_fd();
// Suppresses every log line (for the sysop's `users` command). Call before
// any thread starts.
void log_quiet(bool quiet);
// Writes one line of at most about 1 KiB of text (the rest is cut) with the
// time and the process id, in one write, so that lines of several threads
// and processes never interleave; any thread may call it. Control bytes
// (C0, DEL, and C1 in UTF-8) in the text are written escaped, as \x1b, and
// a backslash as \\. Blocks only as a write to the log's file or pipe does.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The escaped form log_line writes. Pure; any thread.
std::string log_escaped(const std::string& text);

}  // namespace skyhost
