// The pilots' report files: notices appended, and a notice that cannot be
// written logged with the report's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/report_file.h"
#include "tests/unit/data_support.h"

TEST_F(DataFixture, Notices) {
    notify_pilot(12, "^3first %d", 1);
    notify_pilot(12, "^3second");
    EXPECT_EQ(dir.read("USERS/00000012.RPT"), "\r^3first 1\n\r^3second\n");

    std::filesystem::remove_all(dir.path() + "USERS");
    notify_pilot(12, "lost");
    std::string log = dir.read("SKYRAID.ERR");
    EXPECT_NE(log.find("\r^3Error writing report file. " + dir.path() + "USERS/00000012.RPT.\n"),
              std::string::npos);
}
