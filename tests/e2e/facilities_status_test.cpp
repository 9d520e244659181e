// STATUS, LIST and SPY through the real door, with other pilots on file.
#include <gtest/gtest.h>

#include <string>

#include "data/account_file.h"
#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/scripted_host.h"

namespace {
const char* const kPrompt = "\r\r(AF - SRC): ";
const std::string kHead = std::string(78, '-') +
                          "\r Pilot Name     Plane                     Armorment              A/F "
                          "Status\r" +
                          std::string(78, '-');

PilotRecord pilot(int16_t number, const char* call_sign, const char* handle, int16_t airfield) {
    PilotRecord r{};
    r.pilot_number = number;
    set_field(r.call_sign, kCallSignWidth, call_sign);
    set_field(r.host_handle, kHostHandleWidth, handle);
    set_field(r.last_downed_by, kDownedByWidth, "No One!");
    set_field(r.last_played, kLastPlayedWidth, date_stamp());
    r.entrances_left = 3;
    r.airfield = airfield;
    r.hit_points = static_cast<int16_t>(airfield * 10);
    return r;
}

void put(const TempGameDir& dir, const PilotRecord& r) {
    char name[32];
    snprintf(name, sizeof name, "USERS/%08d.ACC", r.pilot_number);
    ASSERT_TRUE(write_pilot_file(dir.file(name).c_str(), r));
}
}  // namespace

TEST(StatusVisit, StatusListAndSpy) {
    TempGameDir dir;
    PilotRecord me = pilot(42, "Maverick", "Tester", 2);
    me.cash = 20;  // exactly what SPY needs at airfield 2
    me.jet = 4;
    PilotRecord goose = pilot(5, "Goose", "Someone", 7);
    goose.weapon = 9;
    goose.bank = 123456;
    goose.dead = 1;
    put(dir, me);
    put(dir, goose);
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for(kPrompt);

    host.type("status");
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

    host.type("SPY");
    host.wait_for("Spy on which pilot? ");
    host.type("GOOSE");
    std::string spied = host.wait_for(kPrompt);
    EXPECT_NE(spied.find("\r\rPilot #            : 5 \rPilot              : Goose "),
              std::string::npos)
        << spied;
    EXPECT_NE(spied.find("\rMoney Banked       : 123456\r"), std::string::npos) << spied;

    host.type("SPY");
    host.wait_for("Spy on which pilot? ");
    host.type("Goos");
    EXPECT_EQ(host.wait_for(kPrompt), "\rUnable to spy on Goos." + std::string(kPrompt));
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "");
}

TEST(StatusVisit, SpyNeedsAirfieldTimesTenInCash) {
    TempGameDir dir;
    PilotRecord me = pilot(42, "Maverick", "Tester", 2);
    me.cash = 19;
    put(dir, me);
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for(kPrompt);
    host.type("SPY");
    EXPECT_EQ(host.wait_for(kPrompt),
              "\rYou dont have enough cash to look at any pilots..." + std::string(kPrompt));
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
}
