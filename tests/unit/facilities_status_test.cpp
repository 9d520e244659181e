// STATUS: the status screen of the caller's pilot (and of any record, as
// SPY shows it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"
#include "tests/unit/facilities_screens.h"

using namespace screens_test;
using StatusFixture = ScreenFixture;

// Checks show_status by giving it records directly, so no account file is needed. One test
// compares the whole screen on a plain and on a graphics node; the others search plain screens for
// lines whose shown value differs from the stored one.
TEST_F(StatusFixture, SixteenLinesByteForByte) {
    const PilotRecord r = full_fields_pilot();
    EXPECT_EQ(run([&] { show_status(r); }), "\r\r" + colour(kFullFieldsStatus, 0));
    // Attaching again with graphics on changes the start of the screen from two returns to the
    // clear-screen sequence and turns the colours on.
    attach(1);
    EXPECT_EQ(run([&] { show_status(r); }), "\033[2J" + colour(kFullFieldsStatus, 1));
}

TEST_F(StatusFixture, HitPointsAndEntrancesAsShown) {
    struct Case {
        // Negative hit points show as 0, but 115 stays above the 20 of airfield 2. Entrances show
        // one less than stored, without 16-bit wrapping: -32768 gives -32769.
        int16_t airfield, hit_points, entrances_left;
        const char* hit_line;
        const char* entrances_line;
    } cases[] = {
        {4, -3, 1, "\rHit points         : 0 (40)", "\rEntrances left     : 0 \r"},
        {4, 0, 0, "\rHit points         : 0 (40)", "\rEntrances left     : -1 \r"},
        {1, 1, 5, "\rHit points         : 1 (10)", "\rEntrances left     : 4 \r"},
        {2, 115, -32768, "\rHit points         : 115 (20)", "\rEntrances left     : -32769 \r"},
        {31, -32768, 32767, "\rHit points         : 0 (310)", "\rEntrances left     : 32766 \r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hit_line);
        PilotRecord r = pilot(1, "Goose", c.airfield);
        r.hit_points = c.hit_points;
        r.entrances_left = c.entrances_left;
        std::string shown = run([&] { show_status(r); });
        EXPECT_NE(shown.find(c.hit_line), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.entrances_line), std::string::npos) << shown;
    }
}

TEST_F(StatusFixture, DamagedIndicesShowTheNearestEntry) {
    PilotRecord r = pilot(1, "Goose", 1);
    // One past the last index, 14.
    r.jet = 15;
    r.weapon = -1;
    std::string shown = run([&] { show_status(r); });
    EXPECT_NE(shown.find("\rJet                : F-15c Eagle \r"), std::string::npos);
    EXPECT_NE(shown.find("\rArmorment          : 22mm six shooter \r"), std::string::npos);
}
