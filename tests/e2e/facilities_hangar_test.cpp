// The hangar through the real door: a pilot sent there by the command loop
// repairs, the repair reaches the account file, and the screens the loop
// refused before are open again.
#include <gtest/gtest.h>

#include <string>

#include "data/account_file.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/scripted_host.h"

namespace {
// A pilot with 0 hit points is written straight to disk, refused at STATUS, then repaired in two
// steps until neither damage nor cash is left. Each reply is awaited before the next line is
// typed, and the account is read both in mid-visit and after the exit, so the test tells a save
// made by the hangar from one made on leaving.
const char* const kPrompt = "\r\r(AF - SRC): ";

// The default caller's account (number 42, handle Tester), played today so
// that no turn-over runs.
void put_caller(const TempGameDir& dir, int16_t airfield, int16_t hit_points, uint32_t cash) {
    // Value initialisation zeroes the fields not set below, so the account holds no leftover
    // memory.
    PilotRecord r{};
    r.pilot_number = 42;
    set_field(r.call_sign, kCallSignWidth, "Maverick");
    set_field(r.host_handle, kHostHandleWidth, "Tester");
    set_field(r.last_downed_by, kDownedByWidth, "No One!");
    set_field(r.last_played, kLastPlayedWidth, date_stamp());
    r.entrances_left = 3;
    r.airfield = airfield;
    r.hit_points = hit_points;
    r.mig_fights_left = 5;
    r.user_fights_left = 3;
    r.cash = cash;
    // ASSERT_TRUE needs a function that returns void, so this helper hands nothing back.
    ASSERT_TRUE(write_pilot_file(dir.file("USERS/00000042.ACC").c_str(), r));
}

PilotRecord read_caller(const TempGameDir& dir) {
    PilotRecord r{};
    std::string image = dir.read("USERS/00000042.ACC");
    decode_pilot(reinterpret_cast<const unsigned char*>(image.data()), image.size(), r);
    return r;
}
}  // namespace

TEST(HangarVisit, ShotDownPilotRepairsThenSeesStatus) {
    TempGameDir dir;
    put_caller(dir, 5, 0, 1000);
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for(kPrompt);
    host.type("STATUS");
    // At 0 hit points the loop answers with this refusal in place of the status screen.
    EXPECT_EQ(host.wait_for(kPrompt),
              "\rYou must visit the hanger and get your plane fixed.." + std::string(kPrompt));
    host.type("hanger");
    EXPECT_EQ(host.wait_for("> "),
              "\rYou have 50 hits on your plane, it will cost $20 to repair each hit."
              "\rYou have $1000 on you, repair All or Some of the hits on your plane?\r> ");
    host.type("some");
    host.wait_for("repair how many hits on your plane? ");
    host.type("60");
    // 60 hits at $20 come to $1200, more than the $1000 at hand. The refusal charges nothing and
    // returns to the All or Some question, not to the main prompt.
    EXPECT_EQ(host.wait_for("> "),
              "\rYou dont have that kinda cash on ya..."
              "\rYou have $1000 on you, repair All or Some of the hits on your plane?\r> ");
    host.type("SOME");
    host.wait_for("repair how many hits on your plane? ");
    host.type("30");
    // 30 hits at $20 cost $600, which leaves $400 and 30 of 50 hit points.
    EXPECT_EQ(host.wait_for(kPrompt),
              "\rThe field workers heal 30 hits and charge ya $600." + std::string(kPrompt));
    PilotRecord saved = read_caller(dir);  // the hangar saved before the prompt came back
    EXPECT_EQ(saved.hit_points, 30);
    EXPECT_EQ(saved.cash, 400u);
    host.type("STATUS");
    std::string status = host.wait_for(kPrompt);
    EXPECT_NE(status.find("\rHit points         : 30 (50)"), std::string::npos) << status;
    EXPECT_NE(status.find("\rMoney left         : 400\r"), std::string::npos) << status;
    host.type("HANGER");
    host.wait_for("> ");
    host.type("ALL");
    // ALL takes the remaining 50 - 30 = 20 hits, and their $400 is exactly the cash left.
    EXPECT_EQ(host.wait_for(kPrompt),
              "\rThe field workers repair 20 hits and charge ya $400." + std::string(kPrompt));
    host.type("HANGER");
    // With nothing to repair the hangar asks no question and goes straight back to the prompt.
    EXPECT_EQ(host.wait_for(kPrompt), "\rYour plane is not damaged...." + std::string(kPrompt));
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(read_caller(dir).hit_points, 50);
    EXPECT_EQ(read_caller(dir).cash, 0u);
}
