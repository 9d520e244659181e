// Text stored in another pilot's account reaches the caller without its
// control bytes: a damaged or hand-made account whose call sign, comments
// or "last downed by" hold an escape sequence, a carriage return, a bell or
// DEL cannot clear the caller's screen, move the cursor or forge a line of
// the game. Code page 437 glyphs stay. The same holds for a call sign that
// goes into another pilot's report file.
#include <gtest/gtest.h>

#include <string>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "tests/scripted_host.h"

namespace {
const char* kPrompt = "\r\r(AF - SRC): ";
const std::string kSign = "Vi\x1b[2Jp\xC9r";   // ESC [2J, and a CP437 glyph
const std::string kShownSign = "Vi[2Jp\xC9r";  // as the caller sees it

bool has_control_bytes_of(const std::string& shown, const std::string& controls) {
    return shown.find_first_of(controls) != std::string::npos;
}

TEST(ForeignText, ControlBytesOfAnotherPilotNeverReachTheCaller) {
    TempGameDir dir;
    PilotRecord maverick = make_pilot();
    set_field(maverick.call_sign, kCallSignWidth,
              "Mav\x07"
              "erick");  // a bell in the own sign
    write_account(dir, maverick);
    PilotRecord viper = make_pilot(7, kSign.c_str(), "Viper");
    set_field(viper.host_name, kHostNameWidth, "Viper User");
    set_field(viper.last_downed_by, kDownedByWidth, "Ice\x1b]0;pwn\x07man\x7f");
    set_field(viper.quip_killed, kQuipWidth, "\rYou have been logged off.\x1b[5m");
    viper.hit_points = 0;  // the first shot brings him down
    viper.cash = 100;
    viper.jet = 1;  // the winner takes it: a notice to Viper that names him, whatever the shot
    write_account(dir, viper);

    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string expected;
    } cases[] = {
        {"LIST", {"LIST"}, "\r" + kShownSign + std::string(15 - kShownSign.size(), ' ')},
        {"SPY",
         {"SPY", kSign},
         "\rPilot              : " + kShownSign + " \r" + "Airfield #         : 1 "},
        {"SPY, last downed by", {"SPY", kSign}, "\rLast downed by     : Ice]0;pwnman \r"},
        {"FIGHT", {"FIGHT", kSign}, "\rYou are attacked by " + kShownSign + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host(dir.path());
        host.start();
        host.wait_for(kPrompt);
        for (const std::string& line : c.lines)
            host.type(line);
        std::string shown = host.wait_for(c.what == std::string("FIGHT") ? "\rCommand: " : kPrompt);
        EXPECT_NE(shown.find(c.expected), std::string::npos) << shown;
        EXPECT_FALSE(has_control_bytes_of(shown, std::string("\x1b\x07\x7f\n", 4))) << shown;
        if (c.what == std::string("FIGHT")) {
            host.type("Fight");  // Viper goes down; his last words, then the takings
            host.key("k ");
            shown = host.wait_for(kPrompt);
            EXPECT_NE(shown.find("\rA voice comes accros the radio as their plane vanishes.\r\""
                                 "You have been logged off.[5m\""),
                      std::string::npos)
                << shown;
            EXPECT_NE(shown.find("\rYou take 50% of " + kShownSign + "'s money.\r"),
                      std::string::npos)
                << shown;
            EXPECT_FALSE(has_control_bytes_of(shown, std::string("\x1b\x07\x7f\n", 4))) << shown;
        }
        host.type("QUIT");
        EXPECT_EQ(host.wait_exit(), 0);
    }
    // Viper's report file names Maverick without the bell.
    std::string report = dir.read("USERS/00000007.RPT");
    EXPECT_NE(report.find("\rMaverick takes your plane."), std::string::npos) << report;
    EXPECT_EQ(report.find('\x07'), std::string::npos);
    // And so does Viper's record, which the winner's call sign went into.
    char downed_by[kDownedByWidth + 1];
    field_text(read_account(dir, 7).last_downed_by, kDownedByWidth, downed_by);
    EXPECT_STREQ(downed_by, "Maverick");
}
}  // namespace
