// Shared pieces of the unit tests of the screens of the base's records:
// STATUS, LIST and SPY (facilities_status_test, facilities_list_test,
// facilities_spy_test). The roster's head and rows and the status screen of
// a record with every text field full, as a node shows them, and a fixture
// with pilots to put on file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/game_state.h"
#include "link/helpers.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace screens_test {
inline const std::string kHyphens(78, '-');
inline const std::string kBoxRule = "\xC4" + std::string(76, '\xCD') + "\xC4";
const char* const kHeadTitle =
    "\r^3 Pilot Name     Plane                     Armorment              A/F Status^1";

// The roster head and one row as a node shows them.
inline std::string roster_head(int on) {
    const std::string& rule = on ? kBoxRule : kHyphens;
    return colour("^1", on) + rule + colour(kHeadTitle, on) + "\r" + rule;
}
inline std::string roster_row(const char* call_sign, const char* jet, const char* weapon,
                              int airfield, const char* state, int on = 0) {
    return colour(fmt("\r^3%-15s%-25s%-25s %-2d  %s", call_sign, jet, weapon, airfield, state), on);
}

struct ScreenFixture : DoorFixture {
    void attach(int16_t graphics) {
        HostOptions options;
        options.graphics = graphics;
        DoorFixture::attach(options);
    }
    static PilotRecord pilot(int16_t number, const char* call_sign, int16_t airfield) {
        PilotRecord r{};
        r.pilot_number = number;
        set_field(r.call_sign, kCallSignWidth, call_sign);
        set_field(r.host_handle, kHostHandleWidth, "Someone");
        set_field(r.last_downed_by, kDownedByWidth, "No One!");
        r.airfield = airfield;
        r.hit_points = static_cast<int16_t>(airfield * 10);
        return r;
    }
    // The rows after the head, sorted: the directory decides their order.
    static std::vector<std::string> rows_after(const std::string& shown, const std::string& head) {
        EXPECT_EQ(shown.substr(0, head.size()), head);
        std::vector<std::string> rows;
        std::string rest = shown.size() > head.size() ? shown.substr(head.size()) : "";
        size_t at = 0;
        while (at < rest.size()) {
            size_t next = rest.find('\r', at + 1);
            if (next == std::string::npos) next = rest.size();
            rows.push_back(rest.substr(at, next - at));
            at = next;
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// A record with every text field full, so that a reader that runs past a
// field shows the next one.
inline PilotRecord full_fields_pilot() {
    PilotRecord r = ScreenFixture::pilot(7, "ABCDEFGHIJKLMNO", 4);
    set_field(r.host_name, kHostNameWidth, "HostName");
    set_field(r.last_downed_by, kDownedByWidth, "Baron-von-Richthofen-the-Red-Ace");
    set_field(r.last_played, kLastPlayedWidth, "12/22/126");
    r.jet = 14;
    r.weapon = 7;
    r.migs_left = 12;
    r.cash = 4294967295u;
    r.bank = 70000;
    r.entrances_left = 1;
    r.mayday_calls = 2;
    r.help_calls = 3;
    r.mig_fights_left = 4;
    r.user_fights_left = -1;
    r.hit_points = -3;
    return r;
}

inline const char* const kFullFieldsStatus =
    "^3Pilot #            ^2: ^37 "
    "\r^3Pilot              ^2: ^3ABCDEFGHIJKLMNO "
    "\r^3Airfield #         ^2: ^34 "
    "\r^3Jet                ^2: ^3F-15c Eagle "
    "\r^3Armorment          ^2: ^3Sidewinder Model \"A\" "
    "\r^3Mig(s) left        ^2: ^312 "
    "\r^3Money left         ^2: ^34294967295"
    "\r^3Money Banked       ^2: ^370000"
    "\r^3Entrances left     ^2: ^30 "
    "\r^3Mayday Calls left  ^2: ^32 "
    "\r^3Help calls left    ^2: ^33 "
    "\r^3Mig-25 fights left ^2: ^34 "
    "\r^3User fights left   ^2: ^3-1 "
    "\r^3Hit points         ^2: ^30 ^2(^340^2)"
    "\r^3Last downed by     ^2: ^3Baron-von-Richthofen-the-Red-Ace "
    "\r\r\r";
}  // namespace screens_test
