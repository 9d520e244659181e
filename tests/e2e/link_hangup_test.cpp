// A caller who is gone is not waited for. When the host closes its end of
// the link, or shuts it down for writing (the caller hung up), the door
// saves the pilot and ends at once: no farewell pause, and a long roster
// stops. With the host's end order alone (the caller may still be there)
// the farewell keeps its pause.
//
// The pause unit here is a minute, so that a pause that is taken cannot
// pass unnoticed within the time a test waits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "data/pilot_record.h"
#include "link/host_link.h"
#include "tests/scripted_host.h"

namespace {
const char* kPrompt = "\r\r(AF - SRC): ";

int sent(const ScriptedHost& host, int16_t type) {
    int n = 0;
    for (const DoorMessage& m : host.messages())
        if (m.channel == kTestHostChannel && m.type == type && m.length == 4) n++;
    return n;
}

enum class Gone { end_then_shutdown, close };

TEST(HangUp, TheDoorSavesAndEndsWithoutAPause) {
    struct Case {
        const char* what;
        Gone how;
    };
    const Case cases[] = {{"end order, then the host's end shut down", Gone::end_then_shutdown},
                          {"the host's end closed", Gone::close}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempGameDir dir;
        write_account(dir, make_pilot());
        ScriptedHost host(dir.path(), std::make_shared<HostTables>(4, 60000));
        host.start();
        host.wait_for(kPrompt);
        host.type("DEPOSIT");
        host.wait_for(kPrompt);
        auto t0 = std::chrono::steady_clock::now();
        if (c.how == Gone::close) {
            host.hang_up();
        } else {
            host.end();
            host.shut_down();
        }
        ASSERT_EQ(host.wait_exit(10000), 0) << "the door waited for nobody";
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(took, 10.0);
        EXPECT_EQ(read_account(dir, 42).bank, 50u) << "not saved";
        // A host that only shut its end down still hears the door leave.
        if (c.how == Gone::end_then_shutdown) {
            EXPECT_EQ(sent(host, kMsgReturnToBbs), 1);
        }
    }
}

// LIST, the end order and the end of the link are all on the link before
// the door reads its first line: the roster stops at once, before its first
// row, and the door ends.
TEST(HangUp, ALongRosterStopsForAGoneCaller) {
    TempGameDir dir;
    write_account(dir, make_pilot());
    for (int n = 100; n < 400; n++)
        write_account(dir, make_pilot(static_cast<int16_t>(n), "Wingman", "Someone"));
    ScriptedHost host(dir.path(), std::make_shared<HostTables>(4, 60000));
    host.start();
    host.type("LIST");
    host.end();
    host.shut_down();
    ASSERT_EQ(host.wait_exit(10000), 0);
    EXPECT_EQ(host.output().find("Wingman"), std::string::npos) << "the roster ran on";
    EXPECT_NE(host.output().find(kPrompt), std::string::npos) << host.output();
    EXPECT_EQ(sent(host, kMsgReturnToBbs), 1);
}

// The end order with the link still open: the caller may be there, and the
// farewell is shown with its pause.
TEST(HangUp, EndOrderAloneKeepsTheFarewellPause) {
    TempGameDir dir;
    write_account(dir, make_pilot());
    ScriptedHost host(dir.path(), std::make_shared<HostTables>(4, 300));
    host.start();
    host.wait_for(kPrompt);
    auto t0 = std::chrono::steady_clock::now();
    host.end();
    host.wait_for("Returning you to the bbs.");
    ASSERT_EQ(host.wait_exit(10000), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, 0.3);
}

// The pause unit of the session start is the door's, whatever the tables
// file's header says (that one is for a start that gives none: the test
// above).
TEST(HangUp, TheSessionStartsPauseUnitWinsOverTheTablesFiles) {
    struct Case {
        int64_t start_ms;
        double at_least, below;
    };
    const Case cases[] = {{300, 0.3, 10.0}, {0, 0.0, 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_ms);
        TempGameDir dir;
        write_account(dir, make_pilot());
        HostOptions options;
        options.pause_ms = c.start_ms;
        ScriptedHost host(dir.path(), std::make_shared<HostTables>(4, 60000), options);
        host.start();
        host.wait_for(kPrompt);
        auto t0 = std::chrono::steady_clock::now();
        host.end();
        host.wait_for("Returning you to the bbs.");
        ASSERT_EQ(host.wait_exit(10000), 0) << "the door paused by the tables file's minute";
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
    }
}

// A host that closes the link right behind the session start: the door
// takes it as the end order at its first prompt (here enlistment's, so
// nothing is written) instead of waiting there for good.
TEST(HangUp, LinkThatEndsRightBehindTheStart) {
    TempGameDir dir;
    ScriptedHost host(dir.path(), std::make_shared<HostTables>(4, 60000));
    host.start();
    host.hang_up();
    EXPECT_EQ(host.wait_exit(10000), 0);
    EXPECT_FALSE(dir.exists("USERS/00000042.ACC"));
}
}  // namespace
