// The two shops through the real door: a sale, a refused QUIT, purchases,
// and what reaches the account file.
#include <gtest/gtest.h>

#include <string>

#include "data/account_file.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/scripted_host.h"

namespace {
// One visit carries a pilot through a chain of trades in which each step's cash depends on the one
// before: the jet is sold, a cheaper one bought, and the rest spent on a weapon. The account is
// read right after the sale and again after the exit. Changing a price or the starting cash
// therefore shifts the later sums too.
const char* const kPrompt = "\r\r(AF - SRC): ";

// Decodes the account from disk, so it shows what the door has saved so far, not what it holds in
// memory.
PilotRecord read_caller(const TempGameDir& dir) {
    PilotRecord r{};
    std::string image = dir.read("USERS/00000042.ACC");
    decode_pilot(reinterpret_cast<const unsigned char*>(image.data()), image.size(), r);
    return r;
}
}  // namespace

TEST(ShopsVisit, SellRefusedQuitAndPurchases) {
    TempGameDir dir;
    PilotRecord r{};
    r.pilot_number = 42;
    set_field(r.call_sign, kCallSignWidth, "Maverick");
    set_field(r.host_handle, kHostHandleWidth, "Tester");
    set_field(r.last_downed_by, kDownedByWidth, "No One!");
    set_field(r.last_played, kLastPlayedWidth, date_stamp());
    r.entrances_left = 3;
    r.airfield = 1;
    r.hit_points = 10;
    r.jet = 8;  // Vulcan B. Mk 2, 2500
    r.cash = 100;
    ASSERT_TRUE(write_pilot_file(dir.file("USERS/00000042.ACC").c_str(), r));
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for(kPrompt);

    host.type("JET SHOP");
    host.wait_for("(JS - SRC): ");
    host.type("SELL");
    // The shop offers half the jet's price: 2500 / 2 = 1250.
    EXPECT_EQ(host.wait_for("Is this acceptable? "),
              "\rYou can sell your Vulcan B. Mk 2 for $1250.\rIs this acceptable? ");
    host.type("YES");
    EXPECT_EQ(host.wait_for("(JS - SRC): "), "\rYou collect $1250 for your jet.\r\r(JS - SRC): ");
    EXPECT_EQ(read_caller(dir).jet, 0);  // the sale is saved at once
    // 100 in hand plus 1250 for the jet.
    EXPECT_EQ(read_caller(dir).cash, 1350u);
    host.type("QUIT");
    // Jet 0 after the sale means no jet, and the shop keeps the pilot until he has bought one.
    EXPECT_EQ(host.wait_for("(JS - SRC): "),
              "\rYou must purchase a new jet first.\r\r(JS - SRC): ");
    host.type("BUY");
    host.wait_for("Which jet do you wish to purchase? ");
    host.type("6");
    EXPECT_EQ(host.wait_for("is this acceptable? "),
              "\r\rA F-8E Crusader will cost you 1000, is this acceptable? ");
    host.type("yes");
    // A purchase ends the visit to the shop by itself: the main prompt follows without a QUIT.
    EXPECT_EQ(
        host.wait_for(kPrompt),
        "\rCongratulations, you may now fly off your new F-8E Crusader." + std::string(kPrompt));

    host.type("ARMS SHOP");
    host.wait_for("(AS - SRC): ");
    host.type("BUY");
    std::string list = host.wait_for("Which system do you wish to purchase? ");
    EXPECT_NE(
        list.find(" 8        9           2000           Sidewinder Model \"A\"            \r"),
        std::string::npos)
        << list;
    // The sale left 1350 and the Crusader cost 1000, hence 350.
    EXPECT_NE(list.find("\r\rYou currently have $350 to purchase your new weapons system."),
              std::string::npos);
    host.type("3");
    host.wait_for("is this acceptable? ");
    host.type("YES");
    EXPECT_EQ(host.wait_for(kPrompt),
              "\rCongratulations, your F-8E Crusader is now armed with a 24mm Cannon.\r" +
                  std::string(kPrompt));
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    PilotRecord saved = read_caller(dir);
    // The account stores one less than the number typed in the shop: 6 became jet 5, and 3 became
    // weapon 2 below.
    EXPECT_EQ(saved.jet, 5);
    EXPECT_EQ(saved.weapon, 2);
    EXPECT_EQ(saved.cash, 150u);
}
