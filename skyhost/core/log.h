// The host's log: one line per event with a time stamp, to standard error
// or to the file that --log names. Node session starts and ends, login
// failures and door crashes are logged; passwords never are.
#pragma once

#include <string>

namespace skyhost {

// Sends log lines to `path` (appended), or to standard error when empty.
// 1 when the log could be opened.
int log_open(const std::string& path);
// The descriptor log lines go to (the door's standard error goes there too).
int log_fd();
// Suppresses every log line (for the sysop's `users` command).
void log_quiet(bool quiet);
// Writes one line; control bytes (C0, DEL, and C1 in UTF-8) in the text
// are written escaped, as \x1b, and a backslash as \\.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The escaped form log_line writes.
std::string log_escaped(const std::string& text);

}  // namespace skyhost
