// LIST through the real door, with another pilot on file.
#include <gtest/gtest.h>

#include <string>

#include "data/pilot_record.h"
#include "tests/e2e/screens_e2e.h"
#include "tests/scripted_host.h"

using namespace screens_e2e;

// With Goose's account beside the caller's, one LIST must open with the heading and hold a row for
// each of the two. The rows are searched for, not compared as a whole, so the test leaves their
// order open.
TEST(ListVisit, ShowsEveryPilotOnFile) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    start_beside_goose(dir, host);
    host.type("LIST");
    std::string roster = host.wait_for(kPrompt);
    EXPECT_EQ(roster.substr(0, 2 + kHead.size()), "\r\r" + kHead);
    EXPECT_NE(roster.find(
                  "\rMaverick       F-4E Phantom II          22mm six shooter          2   Alive"),
              std::string::npos)
        << roster;
    EXPECT_NE(
        roster.find("\rGoose          Hell-Cat                 Sparrow Missles           7   Dead"),
        std::string::npos)
        << roster;

    quit(dir, host);
}
