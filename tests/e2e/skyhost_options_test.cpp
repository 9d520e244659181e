// Every mode refuses a number outside its range before it starts anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

TEST(SkyhostOptions, EveryModeRefusesAnOutOfRangeNumberBeforeStarting) {
    GameDirFixture game;
    ScratchDir node_dir;
    // The file holds a complete set of drop-file lines, so the two door32 cases are refused for
    // their option's value and not for an unreadable file.
    node_dir.write("DOOR32.SYS",
                   "0\r\n-1\r\n0\r\nBBS\r\n1\r\nJane\r\nJane\r\n10\r\n30\r\n1\r\n1\r\n");
    // Several values are picked to survive a careless narrowing: 4294967297 is 2^32 + 1 and would
    // become 1 in 32 bits, inside 0 to 60000, and 4294967299 would become 3, a plausible
    // descriptor.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"serve", game.path, "--listen", "127.0.0.1:80000"}, "--listen takes"},
        {{"serve", game.path, "--listen", "127.0.0.1:2323", "--per-minute", "99999999999"},
         "--per-minute takes 1 to 100000"},
        {{"play", game.path, "--pause-ms", "4294967297"}, "--pause-ms takes 0 to 60000"},
        {{"stdio", game.path, "--user", "x", "--account", "40000"}, "--account takes"},
        {{"door32", node_dir.file("DOOR32.SYS"), game.path, "--socket", "4294967299"},
         "--socket takes"},
        {{"door32", node_dir.file("DOOR32.SYS"), game.path, "--node", "99999"}, "--node takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Child host;
        host.start(skyhost_program(), c.args);
        EXPECT_EQ(host.wait_exit(), 1);
        EXPECT_NE(host.error_output().find("skyhost: " + c.says), std::string::npos)
            << host.error_output();
    }
    // All cases share one game directory, so a single look after the loop covers every mode.
    EXPECT_TRUE(game.read("skyhost.tables").empty()) << "nothing was started";
}
