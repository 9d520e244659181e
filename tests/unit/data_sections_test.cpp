// Which uses of other pilots' accounts take the host's exclusive section.
// The reads (the roster of LIST, SPY's and FIGHT's searches) go without
// it: every account is replaced whole by a rename, so a read sees one whole
// record. The robbery, which reads, checks and writes each account back,
// still takes one per account. Another process holds the section here
// while the door works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "combat/combat.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
struct SectionFixture : DoorFixture {
    pid_t holder = -1;
    int release_fd = -1;  // closing it ends the holder

    // Another process takes the section and keeps it until release().
    void hold_section() {
        int release[2], taken[2];
        ASSERT_EQ(pipe(release), 0);
        ASSERT_EQ(pipe(taken), 0);
        holder = fork();
        if (holder == 0) {
            close(release[1]);
            int fd = open(host->tables().path().c_str(), O_RDWR);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            if (write(taken[1], "x", 1) != 1) _exit(1);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(release[0]);
        close(taken[1]);
        release_fd = release[1];
        char c = 0;
        ASSERT_EQ(read(taken[0], &c, 1), 1) << "the holder did not get the section";
        close(taken[0]);
    }
    void release() {
        if (release_fd >= 0) close(release_fd);
        release_fd = -1;
        if (holder > 0) waitpid(holder, nullptr, 0);
        holder = -1;
    }
    void TearDown() override {
        release();
        DoorFixture::TearDown();
    }
    PilotRecord pilot(int16_t number, const char* call_sign, uint32_t bank) {
        PilotRecord p = make_pilot(number, call_sign, "Someone");
        p.bank = bank;
        return p;
    }
};

TEST_F(SectionFixture, ReadsOfOtherAccountsTakeNoSection) {
    put_account(pilot(7, "Goose", 100));
    PilotRecord iceman = pilot(8, "Iceman", 200);
    iceman.dead = 1;  // FIGHT refuses him before it locks anything
    put_account(iceman);
    game.current_pilot.cash = 1000;
    hold_section();
    alarm(10);  // a read that waited for the section would wait for good

    std::string roster = run([] { list_pilots(0); });
    EXPECT_NE(roster.find("\rGoose "), std::string::npos) << roster;
    EXPECT_NE(roster.find("\rIceman "), std::string::npos) << roster;
    std::string spied = run(cmd_spy, {"goose"});
    EXPECT_NE(spied.find(plain("\r^3Money Banked       ^2: ^3100")), std::string::npos) << spied;
    std::string fought = run(pilot_duel, {"iceman"});
    const std::string refusal = plain("\r^3That player is already dead!");
    EXPECT_TRUE(fought.ends_with(refusal)) << fought;
}

// The robbery's take from a bank waits for the section: nothing is read or
// written while another process holds it.
TEST_F(SectionFixture, TheRobberyTakesEachBankInsideTheSection) {
    put_account(pilot(7, "Goose", 100));
    put_account(pilot(8, "Iceman", 200));
    const std::string goose = dir.read(account_name(7));
    game.current_pilot.migs_left = 0;  // odds of 2
    script() = {value_for_roll(1, 2)};
    const uint32_t cash = game.current_pilot.cash;
    hold_section();
    pid_t robber = fork();
    if (robber == 0) {
        close(release_fd);  // the holder ends when the test lets it go
        rob_hangar();
        _exit(game.current_pilot.cash == cash + 300 ? 0 : 1);
    }
    usleep(200 * 1000);
    EXPECT_EQ(waitpid(robber, nullptr, WNOHANG), 0) << "the robbery did not wait";
    EXPECT_EQ(dir.read(account_name(7)), goose);
    release();
    int status = 0;
    ASSERT_EQ(waitpid(robber, &status, 0), robber);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the robbery took too little";
    EXPECT_EQ(read_account(dir, 7).bank, 0u);
    EXPECT_EQ(read_account(dir, 8).bank, 0u);
    host->drain(50);
}
}  // namespace
