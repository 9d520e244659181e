// How a sysop tests a day change with the statically linked door, which
// libfaketime cannot reach: the door takes the date in the time zone of
// its environment, which skyhost passes on, so a host started with a time
// zone 26 hours ahead of the last visit's is always on another day.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

// One visit through skyhost stdio with the real door; the text it showed.
std::string visit(const GameDirFixture& game, const std::string& tz, bool enlist) {
    Child host;
    ChildOptions o;
    o.env = {"TZ=" + tz};
    host.start(skyhost_program(),
               {"stdio", game.path, "--user", "Ace", "--account", "1", "--door", skyraid_program(),
                "--pause-ms", "0"},
               o);
    if (enlist) {
        host.wait_for("Please enter your call sign > ");
        host.write("Ace\r");
        for (int i = 0; i < 4; i++) {
            host.wait_for("> ");
            host.write("Quip\r");
        }
    }
    std::string seen = host.wait_for("SRC");
    host.write("QUIT\r");
    EXPECT_EQ(host.wait_exit(), 0);
    return seen;
}

}  // namespace

TEST(SkyhostDayChange, ATimeZoneADayAheadStartsANewDay) {
    const std::string update = "Please wait while I update your account...";
    GameDirFixture game;
    visit(game, "UTC+12", true);
    EXPECT_EQ(visit(game, "UTC+12", false).find(update), std::string::npos) << "the same day";
    EXPECT_NE(visit(game, "UTC-14", false).find(update), std::string::npos) << "the next day";
}
