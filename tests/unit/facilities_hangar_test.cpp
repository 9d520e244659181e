// The hangar: ALL and SOME, short of cash, the 16-bit limits of a charge
// and of the hit points, and when the record is saved.
#include <gtest/gtest.h>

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
// The hangar's texts as the caller's screen shows them on a colour node.
const char* const H1 = "\r^3Your plane is not damaged....";
// Hits are counted up to ten times the airfield, and each costs four times the airfield. With
// airfield 3 and -7 hit points that is 30 + 7 = 37 hits at $12, so ALL costs $444.
const char* const H2 =
    "\r^3You have ^5%d ^3hits on your plane, it will cost ^5$%d ^3to repair each hit.";
// Cash is printed with %lu, so the tests hand it over with the ul suffix; hits go in as int for %d
// and a charge as unsigned for %u.
const char* const H3 =
    "\r^3You have ^5$%lu ^3on you, repair All or Some of the hits on your plane?\r> ^2";
// After this refusal ALL at the first question leaves the hangar, while any refusal at the
// how-many question leads back to the first one.
const char* const H4 = "\r^3You dont have that kinda cash on ya...";
const char* const H5 = "\r^3The field workers repair ^5%d ^3hits and charge ya ^5$%u^3.";
const char* const H6 = "\r^3You have ^5$%lu ^3on you, repair how many hits on your plane? ^2";
// H5 answers ALL at the first question, H7 answers ALL at the how-many question and H8 answers a
// number there. H7 and H8 differ just in which side of the blank the ^3 stands, so on a plain node
// they read the same.
const char* const H7 = "\r^3The field workers heal ^5%d^3 hits and charge ya ^5$%u^3.";
const char* const H8 = "\r^3The field workers heal ^5%d ^3hits and charge ya ^5$%u^3.";

// Each test starts on a plain node. The tests change the pilot in game and then call run, which
// drives cmd_hanger with the scripted answers.
struct HangarFixture : DoorFixture {
    void SetUp() override {
        DoorFixture::SetUp();
        attach(0);
    }
    // A colour node (1) or a plain one (0), and a pilot with nothing but a
    // number and a call sign.
    void attach(int16_t graphics) {
        HostOptions options;
        options.graphics = graphics;
        DoorFixture::attach(options);
        // The whole record is replaced, so whatever a test set on the pilot before calling attach
        // is gone; airfield, hit points and cash have to be set afterwards.
        game.current_pilot = PilotRecord{};
        // The number names the account file: 42 is saved as USERS/00000042.ACC.
        game.current_pilot.pilot_number = 42;
        set_field(game.current_pilot.call_sign, kCallSignWidth, "Maverick");
    }
    // Runs the hangar on the scripted lines and returns what the caller saw.
    std::string run(const std::vector<std::string>& lines) {
        return DoorFixture::run(cmd_hanger, lines);
    }
};

// One visit to the hangar: the pilot on entering, the answers typed, then the screen, the pilot
// and the account file expected on leaving.
struct Case {
    const char* name;
    int16_t airfield;
    int16_t hit_points;
    uint32_t cash;
    std::vector<std::string> lines;
    std::string shown;  // with colour codes; compared in plain form
    int16_t hit_points_after;
    uint32_t cash_after;
    // False for an undamaged plane and for an answer to the how-many question that does not begin
    // with a digit. It is true even where nothing changed, as with NO, a repair of 0 hits or ALL
    // refused for lack of cash.
    bool saved;
};
}  // namespace

// The answers are matched whole but without regard to case: "all" works, "ALL " with a blank
// leaves like NO. A number is taken from its leading digits and is not held to the damage, so 15
// hit points and 100 repairs give 115 where full strength is 20.
TEST_F(HangarFixture, Cases) {
    const Case cases[] = {
        {"full strength", 5, 50, 600, {}, H1, 50, 600, false},
        {"above full strength", 2, 115, 600, {}, H1, 115, 600, false},
        {"ALL with exactly the charge",
         5,
         20,
         600,
         {"ALL"},
         fmt(H2, 30, 20) + fmt(H3, 600ul) + fmt(H5, 30, 600u),
         50,
         0,
         true},
        {"ALL one short leaves the hangar",
         5,
         20,
         599,
         {"all"},
         fmt(H2, 30, 20) + fmt(H3, 599ul) + H4,
         20,
         599,
         true},
        {"ALL from negative hit points",
         3,
         -7,
         1000,
         {"All"},
         fmt(H2, 37, 12) + fmt(H3, 1000ul) + fmt(H5, 37, 444u),
         30,
         556,
         true},
        {"SOME then ALL short asks again",
         5,
         20,
         100,
         {"SOME", "ALL", "NO"},
         fmt(H2, 30, 20) + fmt(H3, 100ul) + fmt(H6, 100ul) + H4 + fmt(H3, 100ul),
         20,
         100,
         true},
        {"SOME then ALL",
         5,
         20,
         700,
         {"some", "all"},
         fmt(H2, 30, 20) + fmt(H3, 700ul) + fmt(H6, 700ul) + fmt(H7, 30, 600u),
         50,
         100,
         true},
        {"SOME 100 above full strength",
         2,
         15,
         1000,
         {"SOME", "100"},
         fmt(H2, 5, 8) + fmt(H3, 1000ul) + fmt(H6, 1000ul) + fmt(H8, 100, 800u),
         115,
         200,
         true},
        {"SOME reads the leading digits",
         5,
         20,
         1000,
         {"SOME", "012 hits"},
         fmt(H2, 30, 20) + fmt(H3, 1000ul) + fmt(H6, 1000ul) + fmt(H8, 12, 240u),
         32,
         760,
         true},
        {"SOME 0 charges nothing and saves",
         5,
         20,
         1000,
         {"SOME", "0"},
         fmt(H2, 30, 20) + fmt(H3, 1000ul) + fmt(H6, 1000ul) + fmt(H8, 0, 0u),
         20,
         1000,
         true},
        {"SOME short asks again",
         5,
         20,
         100,
         {"SOME", "6", "SOME", "5"},
         fmt(H2, 30, 20) + fmt(H3, 100ul) + fmt(H6, 100ul) + H4 + fmt(H3, 100ul) + fmt(H6, 100ul) +
             fmt(H8, 5, 100u),
         25,
         0,
         true},
        {"SOME then a letter",
         5,
         20,
         1000,
         {"SOME", "abc"},
         fmt(H2, 30, 20) + fmt(H3, 1000ul) + fmt(H6, 1000ul),
         20,
         1000,
         false},
        {"SOME then an empty line",
         5,
         20,
         1000,
         {"SOME", ""},
         fmt(H2, 30, 20) + fmt(H3, 1000ul) + fmt(H6, 1000ul),
         20,
         1000,
         false},
        {"SOME then a blank before the digits",
         5,
         20,
         1000,
         {"SOME", " 5"},
         fmt(H2, 30, 20) + fmt(H3, 1000ul) + fmt(H6, 1000ul),
         20,
         1000,
         false},
        {"NO leaves and saves",
         5,
         20,
         1000,
         {"NO"},
         fmt(H2, 30, 20) + fmt(H3, 1000ul),
         20,
         1000,
         true},
        {"ALL with a trailing blank is another answer",
         5,
         20,
         1000,
         {"ALL "},
         fmt(H2, 30, 20) + fmt(H3, 1000ul),
         20,
         1000,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one directory, so the file an earlier case saved has to go first, or a
        // case that must not save would find it there.
        std::filesystem::remove(dir.file("USERS/00000042.ACC"));
        game.current_pilot.airfield = c.airfield;
        game.current_pilot.hit_points = c.hit_points;
        game.current_pilot.cash = c.cash;
        // Both sides are in plain form here; the colour codes themselves are checked in
        // ColourNodeGetsTheCodes.
        EXPECT_EQ(run(c.lines), colour(c.shown, 0));
        EXPECT_EQ(game.current_pilot.hit_points, c.hit_points_after);
        EXPECT_EQ(game.current_pilot.cash, c.cash_after);
        EXPECT_EQ(saved(), c.saved);
        // The file is read back just when it is both expected and there; a missing one has already
        // failed the check above.
        if (c.saved && saved()) {
            EXPECT_EQ(on_disk().hit_points, c.hit_points_after);
            EXPECT_EQ(on_disk().cash, c.cash_after);
        }
    }
}

// A charge above 65535 or hit points above 32767 are refused like a charge
// the pilot cannot pay, however much cash there is: a wrapped charge would
// sell the hits for less, wrapped hit points would turn a repair into damage.
TEST_F(HangarFixture, SixteenBitLimits) {
    // One number typed at the how-many question, and whether it is accepted. The rows sit on both
    // sides of each limit: airfield 31 charges 124 a hit, so 528 hits fit in 16 bits and 529 do
    // not.
    struct Limit {
        const char* name;
        int16_t airfield;
        int16_t hit_points;
        std::string hits;  // the answer to H6
        bool repaired;
    } limits[] = {
        {"largest charge", 31, 0, "528", true},       // 528 x 124 = 65472
        {"charge above 65535", 31, 0, "529", false},  // 65596
        {"hits that wrap to 1 as 16 bits", 31, 0, "65537", false},
        {"digits that wrap to 1 as 32 bits", 31, 0, "4294967297", false},
        // 65533 x 65540 = 4295032820, which as 32 bits would be a charge of 65524.
        {"a charge that wraps as 32 bits", 16385, -32766, "65533", false},
        {"a very long run of digits", 1, 0, std::string(40, '9'), false},
        // Only a damaged record (airfield 0: no charge) reaches the hit
        // point limit before the charge limit.
        {"hit points up to 32767", 0, -5, "32772", true},
        {"hit points above 32767", 0, -5, "32773", false},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.name);
        game.current_pilot.airfield = l.airfield;
        game.current_pilot.hit_points = l.hit_points;
        // This covers the 65596 for 529 hits many times over, so that refusal comes from the limit
        // and not from the cash. It would also cover a charge wrapped to 65524, which is how a
        // 32-bit wrap would show itself. In that row -32766 + 65533 is just 32767, so the hit
        // points give no reason to refuse.
        game.current_pilot.cash = 4000000000u;
        // A refused number asks H3 again, which the NO answers.
        std::vector<std::string> lines = {"SOME", l.hits};
        if (!l.repaired) lines.push_back("NO");
        std::string shown = run(lines);
        // The rows with a repair have numbers small enough for stol; the run of forty nines would
        // make it throw, and it stays in the other branch.
        if (l.repaired) {
            long n = std::stol(l.hits);
            // The test multiplies in long so that its own sum cannot wrap at 16 bits: 528 x 31 x 4
            // = 65472. Airfield 0 gives a charge of 0.
            long charge = n * l.airfield * 4;
            EXPECT_NE(
                shown.find(colour(fmt(H8, static_cast<int>(n), static_cast<unsigned>(charge)), 0)),
                std::string::npos);
            // The sum is made in long and compared unwrapped: -5 + 32772 = 32767 is the highest
            // value the field can hold.
            EXPECT_EQ(game.current_pilot.hit_points, l.hit_points + n);
            EXPECT_EQ(game.current_pilot.cash, 4000000000u - static_cast<uint32_t>(charge));
        } else {
            // The refusal must be followed at once by the first question, with the cash still
            // whole.
            EXPECT_NE(shown.find(colour(std::string(H4) + fmt(H3, 4000000000ul), 0)),
                      std::string::npos);
            EXPECT_EQ(game.current_pilot.hit_points, l.hit_points);
            EXPECT_EQ(game.current_pilot.cash, 4000000000u);
        }
    }
}

TEST_F(HangarFixture, AllWhoseChargeWouldWrapIsRefused) {
    // 32310 hits at 124 each: the 16-bit charge would wrap to a few dollars.
    game.current_pilot.airfield = 31;
    // Full strength is 310, so 32310 hits are missing and the true charge is 4006440. Its low 16
    // bits are 8744, which the 100000 in cash would cover, so a wrapped charge would sell the
    // whole repair.
    game.current_pilot.hit_points = -32000;
    game.current_pilot.cash = 100000;
    EXPECT_EQ(run({"ALL"}), colour(fmt(H2, 32310, 124) + fmt(H3, 100000ul) + H4, 0));
    EXPECT_EQ(game.current_pilot.hit_points, -32000);
    EXPECT_EQ(game.current_pilot.cash, 100000u);
    // A refused ALL saves the record on the way out, just as it does when the pilot is merely a
    // dollar short.
    EXPECT_TRUE(saved());
}

TEST_F(HangarFixture, ColourNodeGetsTheCodes) {
    // This comes before the fields are set because attach clears the pilot.
    attach(1);
    game.current_pilot.airfield = 5;
    game.current_pilot.hit_points = 20;
    game.current_pilot.cash = 600;
    // Three hits at $20 make $60. Comparing with the codes in place pins the H8 wording, which the
    // plain node cannot tell from H7.
    EXPECT_EQ(run({"SOME", "3"}),
              colour(fmt(H2, 30, 20) + fmt(H3, 600ul) + fmt(H6, 600ul) + fmt(H8, 3, 60u), 1));
}

TEST_F(HangarFixture, FailedSaveIsLoggedAndTheRepairKept) {
    // Without its directory the account file cannot be written, so the save after the repair
    // fails.
    std::filesystem::remove_all(dir.file("USERS"));
    game.current_pilot.airfield = 5;
    game.current_pilot.hit_points = 20;
    game.current_pilot.cash = 600;
    run({"ALL"});
    // The failure does not undo the deal: all 30 hits are repaired and the $600 is gone from the
    // pilot in memory.
    EXPECT_EQ(game.current_pilot.hit_points, 50);
    EXPECT_EQ(game.current_pilot.cash, 0u);
    // The log gets the message with its colour code unconverted, the full path and a newline at
    // the end.
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^3Error on account update, " + dir.path() + "USERS/00000042.ACC\n");
}
