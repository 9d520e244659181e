// The paths of a pilot's files under the game directory.
#include <gtest/gtest.h>

#include <string>

#include "data/game_paths.h"
#include "tests/unit/data_support.h"

TEST_F(DataFixture, PathsOfPilotSeven) {
    char path[kPathSize];
    ASSERT_TRUE(account_path(7, path));
    EXPECT_EQ(std::string(path), dir.path() + "USERS/00000007.ACC");
    ASSERT_TRUE(lock_path(7, path));
    EXPECT_EQ(std::string(path), dir.path() + "USERS/00000007.lok");
    ASSERT_TRUE(report_path(7, path));
    EXPECT_EQ(std::string(path), dir.path() + "USERS/00000007.RPT");
}
