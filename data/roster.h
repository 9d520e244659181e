// The roster of the pilots, as LIST shows it and the score bulletins print
// it: one definition of its heading and its rows. Both are texts in the
// game's colour codes (^0..^7, link/terminal.h), each line starting with
// the CR that starts a line of the game's text; the heading's first text
// starts none. A column for every pilot is one more field in the titles
// and in roster_row together.
#pragma once

#include <string>

#include "data/pilot_record.h"

// The heading's three texts, as LIST prints them one after the other: the
// rule in colour 1, the titles in colour 3 (leaving colour 1 on), and the
// rule again. `rule` is the 78-character rule (link/terminal.h,
// screen_rule).
struct RosterHeading {
    std::string rule_above;
    std::string titles;
    std::string rule_below;
};
RosterHeading roster_heading(const char* rule);

// One pilot's row: call sign (its control bytes dropped), jet, weapon,
// airfield and "Dead" or "Alive", in colour 3. At most 79 columns for any
// record: 15 + 25 + 25 + 1 + 6 (an airfield of -32768) + 2 + 5.
std::string roster_row(const PilotRecord& pilot);
