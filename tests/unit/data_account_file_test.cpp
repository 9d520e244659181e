// Account files: account numbers, the caller's account loaded and saved
// whole, and old files found whatever the case of their names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "data/account_file.h"
#include "data/busy_lock.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "tests/unit/data_support.h"

TEST_F(DataFixture, AccountNumbers) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {"ACC 00042", 42},
        {"42/7", 42},
        {"#123", 123},
        {"none", 0},
        {"", 0},
        {"abcdefghijklmnopqrstuvwxyz7", 0},  // the digit lies past the 26th character
        {"40000", 40000},                    // out of range: refused by the arrival
    };
    for (const Case& c : cases) {
        set_account_text(c.text);
        EXPECT_EQ(account_number(), c.number) << c.text;
    }
}

TEST_F(DataFixture, LoadMatchesTheHandleWithoutRegardToCase) {
    PilotRecord r = pilot(42, "Maverick");
    set_field(r.host_handle, kHostHandleWidth, "Red Baron");
    put_account(r);
    struct Case {
        const char* handle;
        int loads;
    } cases[] = {{"RED BARON", 1}, {"red baron", 1}, {"Red Baron ", 0}, {"Red", 0}};
    for (const Case& c : cases) {
        host->tables().set_user(1, "User", c.handle, "42", 'N');
        snprintf(door_link.input_line, sizeof door_link.input_line, "typed");
        EXPECT_EQ(load_pilot(), c.loads) << c.handle;
        EXPECT_STREQ(door_link.input_line, "typed") << "the line typed is the caller's";
        EXPECT_EQ(std::string(account_file(42)), dir.path() + "USERS/00000042.ACC");
    }
    set_account_text("43");
    EXPECT_EQ(load_pilot(), 0);  // no such file
}

TEST_F(DataFixture, SaveReplacesTheFileWhole) {
    game.current_pilot = pilot(42, "Maverick");
    ASSERT_EQ(save_pilot(), 1);
    EXPECT_EQ(dir.read("USERS/00000042.ACC").size(), 416u);
    std::filesystem::remove_all(dir.path() + "USERS");
    EXPECT_EQ(save_pilot(), 0);  // USERS is never created by the game
    EXPECT_FALSE(dir.exists("USERS"));
}

TEST_F(DataFixture, SaveIsNeverTornByAKill) {
    PilotRecord a = pilot(42, "Alpha"), b = pilot(42, "Bravo");
    a.cash = 1;
    b.cash = 2;
    unsigned char image_a[416], image_b[416];
    encode_pilot(a, image_a);
    encode_pilot(b, image_b);
    game.current_pilot = a;
    ASSERT_EQ(save_pilot(), 1);  // the file exists before the first kill
    for (int round = 0; round < 20; round++) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0;; i++) {
                game.current_pilot = (i % 2) ? a : b;
                save_pilot();
            }
        }
        usleep(1000 + round * 500);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::string bytes = dir.read("USERS/00000042.ACC");
        ASSERT_EQ(bytes.size(), 416u) << round;
        EXPECT_TRUE(memcmp(bytes.data(), image_a, 416) == 0 ||
                    memcmp(bytes.data(), image_b, 416) == 0)
            << round;
    }
}

TEST_F(DataFixture, CaseBlindNamesFindOldFiles) {
    std::filesystem::rename(dir.path() + "USERS", dir.path() + "users");
    PilotRecord r = pilot(42, "Maverick");
    dir.write("users/00000042.acc", "");
    char path[kPathSize];
    account_path(42, path);
    ASSERT_TRUE(write_pilot_file(path, r));  // replaces the existing file, whatever its case
    EXPECT_EQ(dir.read("users/00000042.acc").size(), 416u);
    EXPECT_FALSE(dir.exists("users/00000042.ACC"));
    EXPECT_EQ(load_pilot(), 1);
    EXPECT_EQ(lock_pilot(42), 1);
    EXPECT_TRUE(dir.exists("users/00000042.lok"));  // a new file gets the game's name
}
