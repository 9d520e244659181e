// SPY: its cost, the roster, the prompt and the status screen of the pilot
// found by call sign.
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
using SpyFixture = ScreenFixture;

namespace {
// Runs SPY against account files written by put_account and compares what the caller sees. SPY
// first checks the caller's cash, then shows the roster, asks for a call sign and ends with either
// that pilot's status screen or a line saying it was unable to spy. The caller is
// game.current_pilot in memory, while the pilots spied on come from disk, so a test sets up both
// before it calls run. The checks on cash and on the account file show that SPY only reads.
const char* const kNoCash = "\r^3You dont have enough cash to look at any pilots...";
const char* const kSpyPrompt = "\r\r^3Spy on which pilot? ^2";
}  // namespace

// The caller's own airfield sets the sum, not the target's: at airfield 4 a pilot needs 40, so 40
// passes and 39 does not.
TEST_F(SpyFixture, SpyCostIsAirfieldTimesTen) {
    struct Case {
        int16_t airfield;
        uint32_t cash;
        bool allowed;
    } cases[] = {
        {4, 40, true},   {4, 39, false},   {1, 10, true}, {1, 9, false},
        {31, 310, true}, {31, 309, false}, {1, 0, false},
    };
    // Goose has to be on file, or a caller with enough cash would have nobody to find.
    put_account(pilot(5, "Goose", 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "airfield " << c.airfield << " cash " << c.cash);
        game.current_pilot = pilot(42, "Maverick", c.airfield);
        game.current_pilot.cash = c.cash;
        // A refused caller is never asked for a name, so that script is empty.
        std::string shown = run(
            cmd_spy, c.allowed ? std::vector<std::string>{"Goose"} : std::vector<std::string>{});
        if (c.allowed)
            EXPECT_NE(shown.find("\rPilot              : Goose \r"), std::string::npos) << shown;
        else
            EXPECT_EQ(shown, colour(kNoCash, 0));
        EXPECT_EQ(game.current_pilot.cash, c.cash);  // SPY takes nothing
    }
}

TEST_F(SpyFixture, SpyShowsRosterPromptAndStatusByteForByte) {
    PilotRecord goose = pilot(5, "Goose", 3);
    goose.cash = 1234;
    put_account(goose);
    const std::string before = dir.read("USERS/00000005.ACC");
    game.current_pilot = pilot(42, "Maverick", 2);
    // Exactly the 2 * 10 that airfield 2 requires.
    game.current_pilot.cash = 20;
    const std::string status =
        "\r\r" + colour(std::string("^3Pilot #            ^2: ^35 "
                                    "\r^3Pilot              ^2: ^3Goose "
                                    "\r^3Airfield #         ^2: ^33 "
                                    "\r^3Jet                ^2: ^3Hell-Cat "
                                    "\r^3Armorment          ^2: ^322mm six shooter "
                                    "\r^3Mig(s) left        ^2: ^30 "
                                    "\r^3Money left         ^2: ^31234"
                                    "\r^3Money Banked       ^2: ^30"
                                    "\r^3Entrances left     ^2: ^3-1 "
                                    "\r^3Mayday Calls left  ^2: ^30 "
                                    "\r^3Help calls left    ^2: ^30 "
                                    "\r^3Mig-25 fights left ^2: ^30 "
                                    "\r^3User fights left   ^2: ^30 "
                                    "\r^3Hit points         ^2: ^330 ^2(^330^2)"
                                    "\r^3Last downed by     ^2: ^3No One! "
                                    "\r\r\r"),
                        0);
    // The name is typed in another case, but the screen shows the call sign as it is on file. The
    // status text above has entrances as -1 because the screen shows one less than the stored 0.
    EXPECT_EQ(run(cmd_spy, {"gOOSE"}),
              "\r\r" + roster_head(0) +
                  roster_row("Goose", "Hell-Cat", "22mm six shooter", 3, "Alive") +
                  colour(kSpyPrompt, 0) + status);
    // Comparing the raw bytes shows that looking at a pilot does not rewrite the account.
    EXPECT_EQ(dir.read("USERS/00000005.ACC"), before);
    EXPECT_EQ(game.current_pilot.cash, 20u);
}

TEST_F(SpyFixture, SpyMatchesWholeCallSignsOnly) {
    PilotRecord ace = full_fields_pilot();  // host_name "HostName" follows the call sign
    // The caller is on file too, so the case "maverick" finds the caller's own record.
    for (const PilotRecord& r : {pilot(42, "Maverick", 1), pilot(5, "Goose", 1), ace})
        put_account(r);
    game.current_pilot = pilot(42, "Maverick", 1);
    // Set once for all the cases, which works because SPY takes no cash.
    game.current_pilot.cash = 10;
    struct Case {
        // "ABCDEFGHIJKLMNOH" is the full call sign plus the first letter of the host name stored
        // behind it. A comparison that ran past the field would accept it.
        const char* typed;
        const char* found;  // nullptr: not found
        int number;
    } cases[] = {
        {"Goose", "Goose", 5},
        {"GOOSE", "Goose", 5},
        {"maverick", "Maverick", 42},
        {"abcdefghijklmno", "ABCDEFGHIJKLMNO", 7},
        {"Goo", nullptr, 0},
        {"Goose ", nullptr, 0},
        {" Goose", nullptr, 0},
        {"Gooseberry", nullptr, 0},
        {"ABCDEFGHIJKLMNOH", nullptr, 0},
        {"", nullptr, 0},
    };
    const std::string prompt = colour(kSpyPrompt, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string shown = run(cmd_spy, {c.typed});
        ASSERT_NE(shown.find(prompt), std::string::npos);
        // The roster lists these same call signs in directory order, so the search for a name must
        // begin after the prompt.
        std::string after_prompt = shown.substr(shown.find(prompt) + prompt.size());
        if (c.found != nullptr) {
            std::string head =
                fmt("\r\rPilot #            : %d \rPilot              : %s \r", c.number, c.found);
            EXPECT_EQ(after_prompt.substr(0, head.size()), head);
            EXPECT_EQ(after_prompt.find("Unable"), std::string::npos);
        } else {
            // The typed text is repeated unchanged, blanks included; an empty answer gives "Unable
            // to spy on ." with nothing before the full stop.
            EXPECT_EQ(after_prompt, fmt("\rUnable to spy on %s.", c.typed));
        }
    }
    // A name that is not found is an ordinary answer and leaves no line in the error log.
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "");
}

TEST_F(SpyFixture, SpyWithoutAccountsLogsAndSaysNothingMore) {
    game.current_pilot = pilot(42, "Maverick", 1);
    game.current_pilot.cash = 10;
    // The question is still asked when there are no accounts, but neither a roster head nor an
    // "Unable" line appears.
    EXPECT_EQ(run(cmd_spy, {"Goose"}), "\r\r" + colour(kSpyPrompt, 0));
    const std::string line = "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n";
    EXPECT_EQ(dir.read("SKYRAID.ERR"), line + line);  // the roster's search and the spy's
}
