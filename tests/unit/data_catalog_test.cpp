// A damaged jet or weapon index (outside 0..14) means one entry to every
// reader: the nearest one. The status screen and the roster show it, the
// fights use its strength, the robbery's odds are worked out with it and
// the shops sell it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "data/catalog.h"
#include "data/game_config.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
using CatalogFixture = DoorFixture;

TEST_F(CatalogFixture, ADamagedIndexIsTheNearestEntryForEveryReader) {
    struct Case {
        int16_t index;
        int entry;
    } cases[] = {{-32768, 0}, {-1, 0}, {0, 0}, {7, 7}, {14, 14}, {15, 14}, {99, 14}, {32767, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const CatalogEntry& jet = game.jet_catalog[c.entry];
        const CatalogEntry& weapon = game.weapon_catalog[c.entry];
        EXPECT_EQ(catalog_index(c.index), c.entry);
        EXPECT_EQ(&catalog_entry(game.jet_catalog, c.index), &jet);
        EXPECT_EQ(jet_strength(c.index), jet.strength);
        EXPECT_EQ(weapon_strength(c.index), weapon.strength);

        PilotRecord pilot = make_pilot();
        pilot.jet = pilot.weapon = c.index;
        write_account(dir, pilot);
        host->drain(0);
        show_status(pilot);
        std::string status = host->drain(0);
        EXPECT_NE(status.find("\rJet                : " + std::string(jet.name) + " \r"),
                  std::string::npos)
            << status;
        EXPECT_NE(status.find("\rArmorment          : " + std::string(weapon.name) + " \r"),
                  std::string::npos)
            << status;
        list_pilots(0);
        char row[128];
        snprintf(row, sizeof row, "\r%-15s%-25s%-25s %-2d  %s", "Maverick", jet.name, weapon.name,
                 1, "Alive");
        EXPECT_NE(host->drain(0).find(row), std::string::npos);

        // The robbery: one chance in (10 MIGs x 10) / strength, at least 2.
        // The generator value that rolls 1 for those odds wins it; for the
        // odds of the weakest jet (100) that value rolls 20 when the jet is
        // the strongest.
        int odds = std::max(2, 100 / jet.strength);
        game.current_pilot = pilot;
        game.current_pilot.migs_left = 10;
        script() = {value_for_roll(1, odds)};
        std::string robbery = run(rob_hangar);
        EXPECT_NE(robbery.find("You was successfull"), std::string::npos) << robbery;
    }
}
}  // namespace
