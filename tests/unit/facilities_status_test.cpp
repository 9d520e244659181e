// The status screen, the roster and spying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
const std::string kHyphens(78, '-');
const std::string kBoxRule = "\xC4" + std::string(76, '\xCD') + "\xC4";
const char* const kHeadTitle =
    "\r^3 Pilot Name     Plane                     Armorment              A/F Status^1";
const char* const kNoCash = "\r^3You dont have enough cash to look at any pilots...";
const char* const kSpyPrompt = "\r\r^3Spy on which pilot? ^2";

// The roster head and one row as a node shows them.
std::string roster_head(int on) {
    const std::string& rule = on ? kBoxRule : kHyphens;
    return colour("^1", on) + rule + colour(kHeadTitle, on) + "\r" + rule;
}
std::string roster_row(const char* call_sign, const char* jet, const char* weapon, int airfield,
                       const char* state, int on = 0) {
    return colour(fmt("\r^3%-15s%-25s%-25s %-2d  %s", call_sign, jet, weapon, airfield, state), on);
}

struct StatusFixture : DoorFixture {
    void attach(int16_t graphics) {
        HostOptions options;
        options.graphics = graphics;
        DoorFixture::attach(options);
    }
    static PilotRecord pilot(int16_t number, const char* call_sign, int16_t airfield) {
        PilotRecord r{};
        r.pilot_number = number;
        set_field(r.call_sign, kCallSignWidth, call_sign);
        set_field(r.host_handle, kHostHandleWidth, "Someone");
        set_field(r.last_downed_by, kDownedByWidth, "No One!");
        r.airfield = airfield;
        r.hit_points = static_cast<int16_t>(airfield * 10);
        return r;
    }
    // The rows after the head, sorted: the directory decides their order.
    static std::vector<std::string> rows_after(const std::string& shown, const std::string& head) {
        EXPECT_EQ(shown.substr(0, head.size()), head);
        std::vector<std::string> rows;
        std::string rest = shown.size() > head.size() ? shown.substr(head.size()) : "";
        size_t at = 0;
        while (at < rest.size()) {
            size_t next = rest.find('\r', at + 1);
            if (next == std::string::npos) next = rest.size();
            rows.push_back(rest.substr(at, next - at));
            at = next;
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// A record with every text field full, so that a reader that runs past a
// field shows the next one.
PilotRecord full_fields_pilot() {
    PilotRecord r = StatusFixture::pilot(7, "ABCDEFGHIJKLMNO", 4);
    set_field(r.host_name, kHostNameWidth, "HostName");
    set_field(r.last_downed_by, kDownedByWidth, "Baron-von-Richthofen-the-Red-Ace");
    set_field(r.last_played, kLastPlayedWidth, "12/22/126");
    r.jet = 14;
    r.weapon = 7;
    r.migs_left = 12;
    r.cash = 4294967295u;
    r.bank = 70000;
    r.entrances_left = 1;
    r.mayday_calls = 2;
    r.help_calls = 3;
    r.mig_fights_left = 4;
    r.user_fights_left = -1;
    r.hit_points = -3;
    return r;
}

const char* const kFullFieldsStatus =
    "^3Pilot #            ^2: ^37 "
    "\r^3Pilot              ^2: ^3ABCDEFGHIJKLMNO "
    "\r^3Airfield #         ^2: ^34 "
    "\r^3Jet                ^2: ^3F-15c Eagle "
    "\r^3Armorment          ^2: ^3Sidewinder Model \"A\" "
    "\r^3Mig(s) left        ^2: ^312 "
    "\r^3Money left         ^2: ^34294967295"
    "\r^3Money Banked       ^2: ^370000"
    "\r^3Entrances left     ^2: ^30 "
    "\r^3Mayday Calls left  ^2: ^32 "
    "\r^3Help calls left    ^2: ^33 "
    "\r^3Mig-25 fights left ^2: ^34 "
    "\r^3User fights left   ^2: ^3-1 "
    "\r^3Hit points         ^2: ^30 ^2(^340^2)"
    "\r^3Last downed by     ^2: ^3Baron-von-Richthofen-the-Red-Ace "
    "\r\r\r";
}  // namespace

TEST_F(StatusFixture, SixteenLinesByteForByte) {
    const PilotRecord r = full_fields_pilot();
    EXPECT_EQ(run([&] { show_status(r); }), "\r\r" + colour(kFullFieldsStatus, 0));
    attach(1);
    EXPECT_EQ(run([&] { show_status(r); }), "\033[2J" + colour(kFullFieldsStatus, 1));
}

TEST_F(StatusFixture, HitPointsAndEntrancesAsShown) {
    struct Case {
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
    r.jet = 15;
    r.weapon = -1;
    std::string shown = run([&] { show_status(r); });
    EXPECT_NE(shown.find("\rJet                : F-15c Eagle \r"), std::string::npos);
    EXPECT_NE(shown.find("\rArmorment          : 22mm six shooter \r"), std::string::npos);
}

TEST_F(StatusFixture, RosterHeadAndRowsInBothForms) {
    PilotRecord maverick = pilot(42, "Maverick", 3);
    maverick.jet = 2;
    maverick.weapon = 1;
    PilotRecord goose = pilot(5, "Goose", 1);
    goose.dead = 1;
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
            std::sort(rows.begin(), rows.end());
            attach(graphics);
            std::string shown = run([&] { list_pilots(hide_dead); });
            EXPECT_EQ(rows_after(shown, roster_head(graphics)), rows);
        }
    }
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "");
}

TEST_F(StatusFixture, RosterOfTheOnlyPilot) {
    PilotRecord own = pilot(42, "Maverick", 1);
    put_account(own);
    EXPECT_EQ(run([] { list_pilots(0); }),
              roster_head(0) + roster_row("Maverick", "Hell-Cat", "22mm six shooter", 1, "Alive"));
}

TEST_F(StatusFixture, RosterOfDeadPilotsOnlyStillShowsTheHead) {
    PilotRecord goose = pilot(5, "Goose", 1);
    goose.dead = 1;
    put_account(goose);
    EXPECT_EQ(run([] { list_pilots(1); }), roster_head(0));
}

TEST_F(StatusFixture, RosterWithoutAccountsShowsNothingAndLogs) {
    EXPECT_EQ(run([] { list_pilots(0); }), "");
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n");
}

TEST_F(StatusFixture, SpyCostIsAirfieldTimesTen) {
    struct Case {
        int16_t airfield;
        uint32_t cash;
        bool allowed;
    } cases[] = {
        {4, 40, true},   {4, 39, false},   {1, 10, true}, {1, 9, false},
        {31, 310, true}, {31, 309, false}, {1, 0, false},
    };
    put_account(pilot(5, "Goose", 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "airfield " << c.airfield << " cash " << c.cash);
        game.current_pilot = pilot(42, "Maverick", c.airfield);
        game.current_pilot.cash = c.cash;
        std::string shown = run(spy_on_pilot, c.allowed ? std::vector<std::string>{"Goose"}
                                                        : std::vector<std::string>{});
        if (c.allowed)
            EXPECT_NE(shown.find("\rPilot              : Goose \r"), std::string::npos) << shown;
        else
            EXPECT_EQ(shown, colour(kNoCash, 0));
        EXPECT_EQ(game.current_pilot.cash, c.cash);  // SPY takes nothing
    }
}

TEST_F(StatusFixture, SpyShowsRosterPromptAndStatusByteForByte) {
    PilotRecord goose = pilot(5, "Goose", 3);
    goose.cash = 1234;
    put_account(goose);
    const std::string before = dir.read("USERS/00000005.ACC");
    game.current_pilot = pilot(42, "Maverick", 2);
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
    EXPECT_EQ(run(spy_on_pilot, {"gOOSE"}),
              "\r\r" + roster_head(0) +
                  roster_row("Goose", "Hell-Cat", "22mm six shooter", 3, "Alive") +
                  colour(kSpyPrompt, 0) + status);
    EXPECT_EQ(dir.read("USERS/00000005.ACC"), before);
    EXPECT_EQ(game.current_pilot.cash, 20u);
}

TEST_F(StatusFixture, SpyMatchesWholeCallSignsOnly) {
    PilotRecord ace = full_fields_pilot();  // host_name "HostName" follows the call sign
    for (const PilotRecord& r : {pilot(42, "Maverick", 1), pilot(5, "Goose", 1), ace})
        put_account(r);
    game.current_pilot = pilot(42, "Maverick", 1);
    game.current_pilot.cash = 10;
    struct Case {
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
        std::string shown = run(spy_on_pilot, {c.typed});
        ASSERT_NE(shown.find(prompt), std::string::npos);
        std::string after_prompt = shown.substr(shown.find(prompt) + prompt.size());
        if (c.found != nullptr) {
            std::string head =
                fmt("\r\rPilot #            : %d \rPilot              : %s \r", c.number, c.found);
            EXPECT_EQ(after_prompt.substr(0, head.size()), head);
            EXPECT_EQ(after_prompt.find("Unable"), std::string::npos);
        } else {
            EXPECT_EQ(after_prompt, fmt("\rUnable to spy on %s.", c.typed));
        }
    }
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "");
}

TEST_F(StatusFixture, SpyWithoutAccountsLogsAndSaysNothingMore) {
    game.current_pilot = pilot(42, "Maverick", 1);
    game.current_pilot.cash = 10;
    EXPECT_EQ(run(spy_on_pilot, {"Goose"}), "\r\r" + colour(kSpyPrompt, 0));
    const std::string line = "\r^3Error locating account files, " + dir.path() + "USERS/*.ACC.\n";
    EXPECT_EQ(dir.read("SKYRAID.ERR"), line + line);  // the roster's search and the spy's
}
