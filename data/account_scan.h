// The account scan: the one procedure that visits every account file of
// the game directory, for the roster (LIST, and SPY's and FIGHT's lists),
// SPY's and FIGHT's searches, the robbery and skyhost's score bulletins.
#pragma once

#include <functional>

#include "data/pilot_record.h"

// 1 when the game directory holds at least one account file; otherwise
// logs the search pattern and returns 0.
int account_files_exist();

// The account scan: visits every "USERS/*.ACC" of game_dir in directory
// order, each read into a record of the scan's own that the visit gets.
// The reads take no exclusive section:
// every account is replaced whole by a rename, so a read sees the old
// record or the new one. A visit that writes the account back (the
// robbery) asks for visit_in_section, and then the read, the checks and
// the write-back lie in one section, ordered against every other
// read-modify-write of the account.
enum class ScanFailure {
    retry_then_skip,  // log with the path, try again (5 tries in all), then pass over
    skip,             // log with the path, go on with the next file
    end,              // log with `fail_name`, end the scan
};
struct ScanRule {
    ScanFailure on_failure;
    int idle_after_read;       // host_idle after every good read (after the visit, with the next)
    const char* fail_name;     // for ScanFailure::end: the typed call sign
    int visit_in_section = 0;  // the read and the visit run inside one exclusive section
};
// `visit` gets the path of the file just read and the account read from it
// (an empty record filled with what the file holds, so a short file never
// carries the previous account's bytes; valid during the visit only, which
// may change it and write it back), and returns 1 to go on or 0 to stop. A
// record read from a file named for a pilot number carries that number,
// whatever the record itself says.
using ScanVisit = std::function<int(const char* path, PilotRecord& account)>;
// Returns 0 when no account file matched (logged) or the scan ended on a
// failure; 1 when it ran through or was stopped. May take exclusive
// sections (visit_in_section) and give up the time slice; a visit may print.
int account_scan(const ScanRule& rule, const ScanVisit& visit);
