// The lottery pot file: the refill rule of every save, and a file created
// when missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "data/game_config.h"
#include "data/game_state.h"
#include "data/lottery_pot.h"
#include "facilities/facilities.h"
#include "link/host_link.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

using PotFixture = DoorFixture;

namespace {
// A save as the game makes it: inside the exclusive section.
int save_in_section(int (*save)()) {
    host_begin_exclusive();
    int saved = save();
    host_end_exclusive();
    return saved;
}
void warn_in_section() {
    host_begin_exclusive();
    save_pot_or_warn();
    host_end_exclusive();
}
}  // namespace

TEST_F(PotFixture, PotRefillRule) {
    set_default_config();
    struct Case {
        uint16_t pot;
        uint16_t saved;
    } cases[] = {{75, 75}, {50, 550}, {70, 70}, {69, 569}, {0, 500}, {65535, 65535}};
    for (const Case& c : cases) {
        game.lottery_pot = c.pot;
        save_in_section(save_lottery_pot);
        EXPECT_EQ(read_pot(dir), c.saved) << c.pot;
    }
    game.config.pot_refill_threshold = -1;  // 65535 unsigned: every save refills
    game.lottery_pot = 65300;
    save_in_section(save_lottery_pot);
    EXPECT_EQ(read_pot(dir), 65535);  // held, never wrapped
}

TEST_F(PotFixture, PotFileIsCreatedWhenMissing) {
    set_default_config();
    load_lottery_pot();
    EXPECT_EQ(game.lottery_pot, 500);
    EXPECT_EQ(read_pot(dir), 500);
    dir.write("LOTTERY.DAT", "\x3c");  // one byte: the missing byte counts as 0
    load_lottery_pot();
    EXPECT_EQ(game.lottery_pot, 60);
    std::filesystem::remove_all(dir.path());
    game.lottery_pot = 60;
    EXPECT_EQ(save_in_section(save_lottery_pot), 0);
    EXPECT_EQ(host->drain(50), "") << "the caller says it";
    warn_in_section();
    EXPECT_EQ(host->drain(50), "\rError creating lottery file....\r");
}
