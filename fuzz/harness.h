// The fuzz targets' door: the door's end of the link attached in this
// process to a host end that a thread drains, a scratch game directory
// with the game's files laid out afresh for every input, and the door's
// way out when a target's body meets the caller leaving.
//
// The same targets run under libFuzzer (fuzz/CMakeLists.txt built as a
// project of its own with clang) and in the normal build, where
// unit_fuzz_replay replays the kept corpus, each input in a child process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/pilot_record.h"

namespace fuzz {

// The scratch directory: ROOT/game/ is the game directory and the door's
// working directory. Made once per process.
const std::string& game_dir();
// Empties the game directory (USERS/ stays, empty) and writes `files`
// (name relative to the game directory, content).
void lay_out(const std::vector<std::pair<std::string, std::string>>& files);
// A pilot on file for caller 42 (handle "Tester"), and others to be seen,
// robbed and fought.
PilotRecord caller_pilot();
void write_pilot(const PilotRecord& p);
// Aborts when anything but the game directory has appeared in ROOT: no
// input may make the game write outside its directory.
void check_nothing_outside();

// Attaches a fresh link and sets the session values as the start-up
// would; the settings are loaded and the catalogue built.
void attach_door();
// A line from the caller, keys on the serial line, the host's end order.
void type(const std::string& line);
void keys(const std::string& bytes);
void end_order();
// Closes the link after a run that did not end the door.
void detach_door();

// Runs `body`, which returns 1 while the caller stays and 0 when the
// caller leaves (as the game's commands do); on a 0 the door leaves the
// game as the session does (leave_game). Then the link is closed.
void run_door(int (*body)());

// Splits an input at line feeds: at most `max_lines` lines of at most 1019
// characters each (the longest line a host sends).
std::vector<std::string> lines_of(const uint8_t* data, size_t size, size_t max_lines);

}  // namespace fuzz

// The targets. Each takes one input and returns 0.
int fuzz_settings(const uint8_t* data, size_t size);
int fuzz_account(const uint8_t* data, size_t size);
int fuzz_lottery_file(const uint8_t* data, size_t size);
int fuzz_hall_of_fame(const uint8_t* data, size_t size);
int fuzz_answers(const uint8_t* data, size_t size);
int fuzz_line_editor(const uint8_t* data, size_t size);
int fuzz_drop_file(const uint8_t* data, size_t size);
int fuzz_login(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};
// Every target by name, for the replay.
extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;
