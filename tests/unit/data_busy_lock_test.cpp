// Busy locks: owned by the door that made them, removed by the arrival
// when nobody holds them, and the duel's write-back only while held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "data/account_file.h"
#include "data/busy_lock.h"
#include "data/game_paths.h"
#include "tests/unit/data_support.h"

// The busy lock as two nodes see it. The other node is a process forked
// before this one takes the lock, so it shares nothing of it.
TEST_F(DataFixture, BusyLockIsOwnedByTheDoorThatMadeIt) {
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t other = fork();
    if (other == 0) {
        char c;
        if (read(go[0], &c, 1) != 1) _exit(9);
        // The lock is held: another node can neither take it nor remove it.
        int result = lock_pilot(7) == 0 && pilot_held_in_duel(7) == 1 && holds_lock(7) == 0 &&
                     unlock_pilot(7) == 0;
        if (write(done[1], "x", 1) != 1) _exit(9);
        _exit(result ? 0 : 1);
    }
    EXPECT_EQ(lock_pilot(7), 1);
    EXPECT_EQ(dir.read("USERS/00000007.lok"), "1111111");
    EXPECT_EQ(holds_lock(7), 1);
    EXPECT_EQ(lock_pilot(7), 0) << "taken twice";
    EXPECT_EQ(lock_pilot(8), 0) << "a door holds one lock at a time";
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(dir.exists("USERS/00000007.lok"));
    EXPECT_EQ(unlock_pilot(7), 1);
    EXPECT_FALSE(dir.exists("USERS/00000007.lok"));
    EXPECT_EQ(unlock_pilot(7), 0);
    EXPECT_EQ(holds_lock(7), 0);
    EXPECT_EQ(pilot_held_in_duel(7), 0);
    for (int fd : {go[0], go[1], done[0], done[1]})
        close(fd);
}

// Left-overs that no door holds are removed at the pilot's arrival: a lock
// file written by hand, the lock of a door that was killed in its duel, a
// FIFO of that name.
TEST_F(DataFixture, ArrivalRemovesLocksThatNobodyHolds) {
    dir.write("USERS/00000007.lok", "1111111");
    EXPECT_EQ(pilot_held_in_duel(7), 0);
    EXPECT_FALSE(dir.exists("USERS/00000007.lok"));

    pid_t killed = fork();
    if (killed == 0) {
        if (lock_pilot(8) != 1) _exit(1);
        pause();
        _exit(0);
    }
    while (!dir.exists("USERS/00000008.lok"))
        usleep(1000);
    usleep(10000);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    EXPECT_TRUE(dir.exists("USERS/00000008.lok"));
    EXPECT_EQ(pilot_held_in_duel(8), 0);
    EXPECT_FALSE(dir.exists("USERS/00000008.lok"));

    ASSERT_EQ(mkfifo((dir.path() + "USERS/00000009.lok").c_str(), 0644), 0);
    EXPECT_EQ(pilot_held_in_duel(9), 0);
    EXPECT_FALSE(dir.exists("USERS/00000009.lok"));
}

// A lock that someone removed during the duel is no longer this door's:
// the write-back writes nothing, and a new lock of another duel is never
// touched by the first one's end.
TEST_F(DataFixture, WriteBackOnlyWhileTheLockIsHeld) {
    PilotRecord viper = pilot(7, "Viper");
    put_account(viper);
    char path[kPathSize];
    account_path(7, path);
    const std::string before = dir.read("USERS/00000007.ACC");
    ASSERT_EQ(lock_pilot(7), 1);
    viper.cash = 500;
    EXPECT_EQ(write_back_held(path, 8, viper), 0) << "written under another pilot's number";
    EXPECT_EQ(dir.read("USERS/00000007.ACC"), before);
    std::filesystem::remove(dir.path() + "USERS/00000007.lok");
    dir.write("USERS/00000007.lok", "someone else's");
    EXPECT_EQ(holds_lock(7), 0);
    EXPECT_EQ(write_back_held(path, 7, viper), 0);
    EXPECT_EQ(dir.read("USERS/00000007.ACC"), before);
    EXPECT_EQ(unlock_pilot(7), 0);
    EXPECT_EQ(dir.read("USERS/00000007.lok"), "someone else's");
    std::filesystem::remove(dir.path() + "USERS/00000007.lok");
    ASSERT_EQ(lock_pilot(7), 1);
    EXPECT_EQ(write_back_held(path, 7, viper), 1);
    EXPECT_EQ(read_account(dir, 7).cash, 500u);
    release_held_lock();
    EXPECT_FALSE(dir.exists("USERS/00000007.lok"));
}
