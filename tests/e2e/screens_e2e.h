// Shared pieces of the end-to-end tests of STATUS, LIST and SPY
// (facilities_status_test, facilities_list_test, facilities_spy_test): the
// prompt, the roster's head without colour, pilots put on file, and the
// visit they share: Maverick with 20 in cash at airfield 2, and Goose, dead
// at airfield 7, on file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "data/account_file.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/scripted_host.h"

namespace screens_e2e {
inline const char* const kPrompt = "\r\r(AF - SRC): ";
inline const std::string kHead =
    std::string(78, '-') +
    "\r Pilot Name     Plane                     Armorment              A/F "
    "Status\r" +
    std::string(78, '-');

inline PilotRecord pilot(int16_t number, const char* call_sign, const char* handle,
                         int16_t airfield) {
    PilotRecord r{};
    r.pilot_number = number;
    set_field(r.call_sign, kCallSignWidth, call_sign);
    set_field(r.host_handle, kHostHandleWidth, handle);
    set_field(r.last_downed_by, kDownedByWidth, "No One!");
    set_field(r.last_played, kLastPlayedWidth, date_stamp());
    r.entrances_left = 3;
    r.airfield = airfield;
    r.hit_points = static_cast<int16_t>(airfield * 10);
    return r;
}

inline void put(const TempGameDir& dir, const PilotRecord& r) {
    char name[32];
    snprintf(name, sizeof name, "USERS/%08d.ACC", r.pilot_number);
    ASSERT_TRUE(write_pilot_file(dir.file(name).c_str(), r));
}

// Lays out Maverick (42, the caller) and Goose (5) and starts the door at
// its prompt.
inline void start_beside_goose(const TempGameDir& dir, ScriptedHost& host) {
    PilotRecord me = pilot(42, "Maverick", "Tester", 2);
    me.cash = 20;  // exactly what SPY needs at airfield 2
    me.jet = 4;
    PilotRecord goose = pilot(5, "Goose", "Someone", 7);
    goose.weapon = 9;
    goose.bank = 123456;
    goose.dead = 1;
    put(dir, me);
    put(dir, goose);
    host.start();
    host.wait_for(kPrompt);
}

// QUIT, the door's end, and nothing in the error log.
inline void quit(const TempGameDir& dir, ScriptedHost& host) {
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "");
}
}  // namespace screens_e2e
