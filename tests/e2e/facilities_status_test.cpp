// STATUS through the real door, with another pilot on file.
#include <gtest/gtest.h>

#include <string>

#include "data/pilot_record.h"
#include "tests/e2e/screens_e2e.h"
#include "tests/scripted_host.h"

using namespace screens_e2e;

// A lower-case command brings up the caller's own record, while Goose's account lies beside it and
// must not show. The visit then ends through the shared quit helper.
TEST(StatusVisit, ShowsTheCallersPilot) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    start_beside_goose(dir, host);
    host.type("status");
    // The screen is compared whole, so the order of the lines and their trailing spaces count: the
    // money lines and the hit points end without the space that the other lines carry.
    EXPECT_EQ(host.wait_for(kPrompt),
              "\r\rPilot #            : 42 "
              "\rPilot              : Maverick "
              "\rAirfield #         : 2 "
              "\rJet                : F-4E Phantom II "
              "\rArmorment          : 22mm six shooter "
              "\rMig(s) left        : 0 "
              "\rMoney left         : 20"
              "\rMoney Banked       : 0"
              "\rEntrances left     : 1 "  // 3 on file, one visit counted, one less shown
              "\rMayday Calls left  : 0 "
              "\rHelp calls left    : 0 "
              "\rMig-25 fights left : 0 "
              "\rUser fights left   : 0 "
              "\rHit points         : 20 (20)"
              "\rLast downed by     : No One! "
              "\r\r\r" +
                  std::string(kPrompt));

    quit(dir, host);
}
