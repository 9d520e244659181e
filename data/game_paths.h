// The paths of the game's files: `game_dir` followed by the game's name for
// the file. Every path has at most 99 characters (kPathSize with its NUL):
// `game_dir` at most 81, USERS/, an eight-digit number and an extension.
#pragma once

#include <cstddef>

constexpr size_t kPathSize = 100;

// "%sUSERS/%.08d.ACC" (the account), ".lok" (the busy lock) and ".RPT" (the
// report file) of pilot `number` with game_dir, in `out` (kPathSize bytes).
// 1 when the path fits; else 0, `out` empty, and a log line.
int account_path(int number, char* out);
int lock_path(int number, char* out);
int report_path(int number, char* out);
// account_path for the log line of a failed save: in a buffer of its own
// that the next call overwrites, "" (and nothing logged) when it does not
// fit.
const char* account_file(int number);
// "%s%s" of game_dir and `name` (a file of the game directory itself,
// LOTTERY.DAT, HALLFAME.TXT, SR.sys, ...) in `out` (kPathSize bytes): 1
// when it fits, else 0 with `out` empty. Nothing is logged.
int game_file_path(const char* name, char* out);
// "%sUSERS/*.ACC", the account scan's pattern, in `out` (kPathSize bytes).
void accounts_pattern(char* out);

// The pilot number an account file's name gives ("00000007.ACC" is 7, the
// directories before the name aside); -1 when the name is not of that form
// or the number is not a pilot's (above 32767).
int account_file_number(const char* path);
