// Game files that are not regular files: a FIFO in place of an account
// (the caller's or another pilot's), a lock, a report, the pot, the
// settings, a text file, the hall of fame or the error log never blocks the
// door. The file counts as unreadable (or unwritable), the door says or
// logs what it says for such a file, and the visit goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "data/pilot_record.h"
#include "tests/scripted_host.h"

namespace {
const char* kPrompt = "\r\r(AF - SRC): ";

struct FifoCase {
    const char* file;         // replaced by a FIFO before the door starts
    const char* account;      // the caller's account text
    const char* command;      // typed at the first prompt, or nullptr
    const char* expected;     // shown on the way
    const char* then_prompt;  // what ends the wait for `expected`
};

TEST(SpecialFiles, AFifoInPlaceOfAGameFileNeverBlocks) {
    const FifoCase cases[] = {
        {"USERS/00000042.ACC", "42", nullptr, "\rWelcome to Sky-Raid new pilot....",
         "Please enter your call sign > "},
        {"LOTTERY.DAT", "42", nullptr, "\rSky-Raid Lottery pot at 500, buy your ticket today!",
         kPrompt},
        {"SR.sys", "42", nullptr, "\rError reading config file, environment set to default.",
         kPrompt},
        {"CHANGES.TXT", "42", nullptr, "\rSky-Raid Lottery pot at", kPrompt},
        {"USERS/00000042.RPT", "42", nullptr,
         "\rNothing new has happened to you while you were gone.", kPrompt},
        {"USERS/00000042.lok", "42", nullptr, "\r\rWelcome back Maverick...", kPrompt},
        // Another pilot's account: the roster passes over it.
        {"USERS/00000007.ACC", "42", "LIST", "\rMaverick ", kPrompt},
        {"INSTRUCT.TXT", "42", "INSTRUCTIONS", "\rINSTRUCT.TXT missing..", kPrompt},
        {"HALLFAME.TXT", "42", "WINNERS", "There are no Ace Of Ace's as of yet!", kPrompt},
        // The refusal logs a line to the error log on its way out.
        {"SKYRAID.ERR", "99999", nullptr, "\rSorry, Sky-Raid cannot serve this account number.",
         "Returning you to the bbs."},
    };
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(c.file);
        TempGameDir dir;
        write_account(dir, make_pilot());
        std::remove(dir.file(c.file).c_str());
        ASSERT_EQ(mkfifo(dir.file(c.file).c_str(), 0644), 0);
        HostOptions options;
        options.account = c.account;
        ScriptedHost host(dir.path(), options);
        host.start();
        if (c.command != nullptr) {
            host.wait_for(kPrompt);
            host.type(c.command);
        }
        std::string shown = host.wait_for(c.then_prompt);
        EXPECT_NE(shown.find(c.expected), std::string::npos) << shown;
        if (std::string(c.then_prompt) == kPrompt) host.type("QUIT");
        if (std::string(c.file) == "USERS/00000042.ACC") host.type("QUIT");
        EXPECT_EQ(host.wait_exit(), 0);
    }
}
}  // namespace
