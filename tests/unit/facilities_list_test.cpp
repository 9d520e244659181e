// LIST: the roster of every account file, in both forms of the rule.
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
using ListFixture = ScreenFixture;

// Each of the two node types is run with the dead shown and hidden, four runs over the same three
// accounts. Goose is the one dead pilot, so his row is the one that comes and goes.
TEST_F(ListFixture, RosterHeadAndRowsInBothForms) {
    PilotRecord maverick = pilot(42, "Maverick", 3);
    maverick.jet = 2;
    maverick.weapon = 1;
    PilotRecord goose = pilot(5, "Goose", 1);
    goose.dead = 1;
    // This account brings a 15-letter call sign, quotes in the weapon name and, with airfield 12,
    // a two-digit number, to test the columns with long values.
    PilotRecord ace = full_fields_pilot();
    ace.airfield = 12;
    for (const PilotRecord& r : {maverick, goose, ace})
        put_account(r);
    for (int16_t graphics : {0, 1}) {
        const std::string maverick_row =
            roster_row("Maverick", "F-86F Sabre", "21mm Machine Gun", 3, "Alive", graphics);
        const std::string goose_row =
            roster_row("Goose", "Hell-Cat", "22mm six shooter", 1, "Dead", graphics);
        const std::string ace_row = roster_row("ABCDEFGHIJKLMNO", "F-15c Eagle",
                                               "Sidewinder Model \"A\"", 12, "Alive", graphics);
        for (int16_t hide_dead : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "graphics " << graphics << " hide " << hide_dead);
            std::vector<std::string> rows = {maverick_row, ace_row};
            if (!hide_dead) rows.push_back(goose_row);
            // The rows are compared in text order, so it does not matter that Goose's row was
            // added last.
            std::sort(rows.begin(), rows.end());
            // The node type changes here, while the accounts written before the loops stay on disk
            // for every run.
            attach(graphics);
            std::string shown = run([&] { list_pilots(hide_dead); });
            EXPECT_EQ(rows_after(shown, roster_head(graphics)), rows);
        }
    }
    // None of the four runs may have logged an error.
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "");
}

TEST_F(ListFixture, RosterOfTheOnlyPilot) {
    PilotRecord own = pilot(42, "Maverick", 1);
    put_account(own);
    // The whole screen is compared, so nothing may come between the head and the one row, or after
    // it.
    EXPECT_EQ(run([] { list_pilots(0); }),
              roster_head(0) + roster_row("Maverick", "Hell-Cat", "22mm six shooter", 1, "Alive"));
}

TEST_F(ListFixture, RosterOfDeadPilotsOnlyStillShowsTheHead) {
    PilotRecord goose = pilot(5, "Goose", 1);
    goose.dead = 1;
    put_account(goose);
    // The head depends on account files being found, not on a row passing the filter: the one
    // account here is hidden and the head still appears.
    EXPECT_EQ(run([] { list_pilots(1); }), roster_head(0));
}

TEST_F(ListFixture, RosterWithoutAccountsShowsNothingAndLogs) {
    EXPECT_EQ(run([] { list_pilots(0); }), "");
    // With no account file at all even the head is left out, and the log names the search pattern
    // instead of a single file.
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n");
}
