// SPY through the real door, with another pilot on file.
#include <gtest/gtest.h>

#include <string>

#include "data/pilot_record.h"
#include "tests/e2e/screens_e2e.h"
#include "tests/scripted_host.h"

using namespace screens_e2e;

// SPY is driven down its three paths: a call sign that is found, one that is not, and a caller too
// poor to be asked for one. Each ends back at the main prompt, so a visit can go on to spy again.
TEST(SpyVisit, ShowsThePilotOfTheCallSign) {
    TempGameDir dir;
    ScriptedHost host(dir.path());
    start_beside_goose(dir, host);
    host.type("SPY");
    host.wait_for("Spy on which pilot? ");
    // Capitals still find Goose, while the shortened Goos further down does not: case is ignored,
    // but the whole call sign is needed.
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
    quit(dir, host);
}

TEST(SpyVisit, SpyNeedsAirfieldTimesTenInCash) {
    TempGameDir dir;
    PilotRecord me = pilot(42, "Maverick", "Tester", 2);
    // One dollar short of the price at airfield 2, which is 2 * 10 = 20.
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
