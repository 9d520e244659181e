// The error log: one line per event, cut at 255 characters, nothing on
// the caller's screen; every line of log_error also in the host's log,
// escaped and bounded; the exchange's trace lines in SKYRAID.ERR alone;
// and a failure reported to the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "data/error_log.h"
#include "data/game_state.h"
#include "tests/unit/data_support.h"

namespace {
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}
}  // namespace

TEST_F(DataFixture, ErrorLog) {
    log_error("\r^3Error reading account, %s.", "D:/GAME/USERS/00000004.ACC");
    log_error("%s", std::string(300, 'x').c_str());
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "\r^3Error reading account, D:/GAME/USERS/00000004.ACC.\n" +
                                           std::string(255, 'x') + "\n");
    EXPECT_EQ(host->drain(50), "");  // nothing reaches the caller
}

// The host's log gets each line in one piece, with the time, the program
// and the node before it, as skyhost writes its own; a control byte, a byte
// above 126 (code page 437) and the backslash are written as escapes, so
// that the log stays plain text for a terminal and the journal.
TEST_F(DataFixture, EveryLineAlsoReachesTheHostsLog) {
    log_error("\r^3Error on account save.\r%s \xCD back\\slash", "/g/USERS/00000002.ACC");
    std::vector<std::string> lines = lines_of(host_log());
    ASSERT_EQ(lines.size(), 1u) << host_log();
    const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [\w.-]+\[\d+\]: node 1: )");
    EXPECT_TRUE(std::regex_search(lines[0], head)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(
        ": node 1: \\x0d^3Error on account save.\\x0d/g/USERS/00000002.ACC \\xcd back\\\\slash"))
        << lines[0];
}

// A run copies its first lines and then one line for the rest: a game
// directory gone bad (every account unreadable at every roster) cannot
// fill the host's log. SKYRAID.ERR keeps them all.
TEST_F(DataFixture, TheHostsLogGetsABoundedShareOfARun) {
    for (int i = 0; i < kHostLogLines + 50; i++)
        log_error("\r^3Error reading account, %d.", i);
    std::vector<std::string> lines = lines_of(host_log());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kHostLogLines) + 1);
    EXPECT_TRUE(lines[kHostLogLines - 1].ends_with("account, 99.")) << lines[kHostLogLines - 1];
    EXPECT_TRUE(lines.back().ends_with(": further lines of this run are left out of this log"))
        << lines.back();
    std::string log = dir.read("SKYRAID.ERR");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kHostLogLines + 50);
}

// The firing exchange's trace lines are no failure: SKYRAID.ERR has them,
// the host's log does not. A failure reported goes to both logs and to the
// caller's screen, as a game text.
TEST_F(DataFixture, TracesStayInTheFileAndFailuresReachTheCaller) {
    log_trace("\r^2WTH: %d L1: %d WTH-1: %d", 1, 2, 1);
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "\r^2WTH: 1 L1: 2 WTH-1: 1\n");
    EXPECT_EQ(host_log(), "");
    report_failure("\r^3Error on account update, %s.", "/g/USERS/00000042.ACC");
    EXPECT_EQ(host->drain(50), "\rError on account update, /g/USERS/00000042.ACC.");
    EXPECT_EQ(dir.read("SKYRAID.ERR"),
              "\r^2WTH: 1 L1: 2 WTH-1: 1\n\r^3Error on account update, /g/USERS/00000042.ACC.\n");
    EXPECT_TRUE(host_log().ends_with("\\x0d^3Error on account update, /g/USERS/00000042.ACC.\n"))
        << host_log();
}
