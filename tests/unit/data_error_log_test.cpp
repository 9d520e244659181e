// The error log: one line per event, cut at 255 characters, nothing on
// the caller's screen.
#include <gtest/gtest.h>

#include <string>

#include "data/error_log.h"
#include "tests/unit/data_support.h"

TEST_F(DataFixture, ErrorLog) {
    log_error("\r^3Error reading account, %s.", "D:/GAME/USERS/00000004.ACC");
    log_error("%s", std::string(300, 'x').c_str());
    EXPECT_EQ(dir.read("SKYRAID.ERR"), "\r^3Error reading account, D:/GAME/USERS/00000004.ACC.\n" +
                                           std::string(255, 'x') + "\n");
    EXPECT_EQ(host->drain(50), "");  // nothing reaches the caller
}
