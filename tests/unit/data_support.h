// Shared pieces of the unit tests of data/: a fixture whose caller's
// account text a test can set, and pilots to put on file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

struct DataFixture : DoorFixture {
    void set_account_text(const std::string& text) {
        host->tables().set_user(1, "Test User", "Tester", text, 'N');
    }
    PilotRecord pilot(int16_t number, const char* call_sign) {
        PilotRecord r{};
        r.pilot_number = number;
        set_field(r.call_sign, kCallSignWidth, call_sign);
        set_field(r.host_handle, kHostHandleWidth, "Tester");
        r.airfield = 1;
        return r;
    }
};
