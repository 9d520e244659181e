// The shared error log, SKYRAID.ERR in the door's working directory (not
// the game directory): one line per event, appended by every node. Every
// line of log_error also goes to the host's log, the door's standard error
// (game.log_fd), which skyhost keeps for every mode: a failure reaches the
// sysop even when SKYRAID.ERR cannot be written, as on a full disk.
#pragma once

// Formats printf-style (cut at 255 characters) and appends the text and a
// line feed to SKYRAID.ERR inside an exclusive section of its own (the
// caller may hold one already), then gives up the time slice; a log that
// cannot be written loses the line there. The same text, with the time,
// the program and the node before it and its control bytes and bytes above
// 126 written as \xNN, goes to the host's log in one write, the first
// kHostLogLines lines of a run and then one line that says the rest are
// left out. Nothing goes to the caller's screen.
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As log_error, but to SKYRAID.ERR alone: the firing exchange's trace lines,
// two a shot, which are no failure and would fill the host's log.
void log_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure the caller must learn of, a save that did not reach the disk:
// the text is logged (log_error) and shown on the caller's screen
// (door_print: a game text, with its colour codes). Not inside an exclusive
// section, since a text for the caller may wait for the host.
void report_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));

constexpr int kHostLogLines = 100;
