// The shared error log, SKYRAID.ERR in the door's working directory (not
// the game directory): one line per event, appended by every node.
#pragma once

// Formats printf-style (cut at 255 characters) and appends the text and a
// line feed to SKYRAID.ERR inside an exclusive section of its own (the
// caller may hold one already), then gives up the time slice. Nothing goes
// to the caller's screen; a log that cannot be written loses the line.
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
