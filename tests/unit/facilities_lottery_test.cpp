// The lottery ticket: the match counts and the prize cap, the number
// question, a pilot short of the price, the pot at its limits, and the two
// changes of the pot made inside exclusive sections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "data/game_config.h"
#include "data/game_state.h"
#include "data/pilot_record.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"
#include "tests/door_fixture.h"
#include "tests/scripted_host.h"

namespace {
// The four drawn digits as generator values; tens are added to show that
// only the remainder by 10 counts.
void script_draw(const std::string& digits) {
    for (size_t i = 0; i < digits.size(); i++)
        script().push_back(static_cast<int>(10 * (i + 3)) + (digits[i] - '0'));
}

const char* const kAsk = "\r^3Please enter your 4 digit lottery number: ^2";
const char* const kInvalid = "\r^3Please enter a 4 digit number only!^0";
const char* const kNoWin = "\r^3You didnt win any cash, please try again....^0";

std::string result_text(const std::string& line, const std::string& drawn, int matches) {
    return "\r^3Your numbers " + line + ", Lotto numbers " + drawn + ", matches " +
           std::to_string(matches) + ".";
}

std::string won_text(unsigned prize) {
    return "\r^3You have won ^5" + std::to_string(prize) + "^3 from the lottery...^0";
}

struct LotteryFixture : DoorFixture {
    void SetUp() override {
        DoorFixture::SetUp();
        game.current_pilot.cash = 1000;
    }
    // Plays one ticket on the scripted lines and returns what the caller saw.
    std::string play(const std::vector<std::string>& lines) { return run(play_lottery, lines); }
};

struct DrawCase {
    const char* picked;
    const char* drawn;
    int matches;
    unsigned prize;  // with the default 25 a match, at most 100
};

TEST_F(LotteryFixture, MatchCountsAndPrizeCap) {
    const DrawCase cases[] = {
        {"1234", "4321", 4, 100},  // the same digits reversed
        {"1111", "1000", 4, 100},  // every picked 1 matches the one drawn 1
        {"1111", "1111", 16, 100}, {"1123", "1456", 2, 50}, {"1234", "5678", 0, 0},
        {"0000", "0900", 12, 100}, {"9876", "5555", 0, 0},  {"1234", "1999", 1, 25},
        {"1223", "2000", 2, 50},   {"1200", "3333", 0, 0},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(std::string(c.picked) + " against " + c.drawn);
        game.current_pilot.cash = 1000;
        game.current_pilot.tickets_today = 0;
        write_pot(dir, 1000);
        script_draw(c.drawn);
        std::string shown = play({c.picked});
        std::string expected = std::string(kAsk) + result_text(c.picked, c.drawn, c.matches) +
                               (c.matches > 0 ? won_text(c.prize) : kNoWin);
        EXPECT_EQ(shown, plain(expected));
        EXPECT_EQ(game.current_pilot.cash, 1000u - 15u + c.prize);
        EXPECT_EQ(game.current_pilot.tickets_today, 1);
        EXPECT_EQ(read_pot(dir), static_cast<int>(1000 + 15 - c.prize));
    }
}

TEST_F(LotteryFixture, LongerLineIsShownWholeAndOnlyItsFirstFourDigitsPlay) {
    write_pot(dir, 1000);
    std::string line = "1234 is my lucky number " + std::string(900, '7');
    script_draw("7771");
    std::string shown = play({line});
    EXPECT_EQ(shown, plain(std::string(kAsk) + result_text(line, "7771", 1) + won_text(25)));
    EXPECT_EQ(game.current_pilot.cash, 1000u - 15u + 25u);
}

// The result is one formatted text, the typed line inside it, so colour
// codes are read across the line and what follows: a line ending in a
// caret takes the comma with it on a plain node.
TEST_F(LotteryFixture, ResultLineIsOneText) {
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"1234", "\rYour numbers 1234, Lotto numbers 5678, matches 0."},
        {"1234^", "\rYour numbers 1234 Lotto numbers 5678, matches 0."},
        {"1234 ^5lucky^", "\rYour numbers 1234 lucky Lotto numbers 5678, matches 0."},
        {"1234 100%", "\rYour numbers 1234 100%, Lotto numbers 5678, matches 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        game.current_pilot.tickets_today = 0;
        write_pot(dir, 1000);
        script_draw("5678");
        EXPECT_EQ(play({c.typed}), plain(kAsk) + c.shown + plain(kNoWin))
            << "the result line is not one text";
    }
}

TEST_F(LotteryFixture, InvalidNumbersAskAgainWithTheTicketPaidOnce) {
    write_pot(dir, 1000);
    script_draw("5678");
    std::string shown = play({"", "123", "12a4", " 1234", "abcd", "5678"});
    std::string expected;
    for (int i = 0; i < 5; i++)
        expected += std::string(kAsk) + kInvalid;
    expected += std::string(kAsk) + result_text("5678", "5678", 4) + won_text(100);
    EXPECT_EQ(shown, plain(expected));
    EXPECT_EQ(game.current_pilot.cash, 1000u - 15u + 100u);
    EXPECT_EQ(read_pot(dir), 1000 + 15 - 100);
}

TEST_F(LotteryFixture, PilotShortOfThePriceIsRefusedBeforeAnythingIsPaid) {
    write_pot(dir, 1000);
    game.current_pilot.cash = 14;
    std::string shown = play({});
    EXPECT_EQ(shown, plain("\r^3You dont have enough cash on you for a ticket.^0"));
    EXPECT_EQ(game.current_pilot.cash, 14u);
    EXPECT_EQ(game.current_pilot.tickets_today, 0);
    EXPECT_EQ(read_pot(dir), 1000);
}

TEST_F(LotteryFixture, CashEqualToThePriceBuysATicket) {
    write_pot(dir, 1000);
    game.current_pilot.cash = 15;
    script_draw("5678");
    std::string shown = play({"1234"});
    EXPECT_EQ(shown, plain(std::string(kAsk) + result_text("1234", "5678", 0) + kNoWin));
    EXPECT_EQ(game.current_pilot.cash, 0u);
    EXPECT_EQ(game.current_pilot.tickets_today, 1);
    EXPECT_EQ(read_pot(dir), 1015);
}

struct PotCase {
    const char* name;
    int pot_before;  // -1: no LOTTERY.DAT
    int16_t refill_threshold;
    int16_t prize_per_match;
    int16_t max_prize;
    const char* drawn;  // against the pick 1234
    unsigned prize;
    int pot_after;
};

TEST_F(LotteryFixture, PotAndPrizeLimits) {
    const PotCase cases[] = {
        // 60 + 15 = 75 is not below 70; 75 - 25 = 50 is, and is refilled.
        {"sale and payout with the refill rule", 60, 70, 25, 100, "1999", 25, 550},
        {"a missing pot file starts at the refill amount", -1, 70, 25, 100, "5678", 0, 515},
        {"a prize larger than the pot holds it at 0", 10, 0, 25, 100, "4321", 100, 0},
        {"the sale stops at 65535", 65530, 70, 25, 100, "5678", 0, 65535},
        {"nothing is won at 0 a match", 1000, 70, 0, 100, "4321", 0, 1015},
        // 4 x 20000 would wrap to 14464 in 16 bits.
        {"a large prize per match is capped, not wrapped", 40000, 70, 20000, 30000, "1111", 30000,
         10015},
    };
    for (const PotCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("LOTTERY.DAT"));
        if (c.pot_before >= 0) write_pot(dir, static_cast<uint16_t>(c.pot_before));
        game.config.pot_refill_threshold = c.refill_threshold;
        game.config.prize_per_match = c.prize_per_match;
        game.config.max_lottery_prize = c.max_prize;
        game.current_pilot.cash = 1000;
        script_draw(c.drawn);
        std::string shown = play({"1234"});
        int matches = 0;
        for (char p : std::string("1234"))
            for (char d : std::string(c.drawn))
                matches += (p == d);
        EXPECT_NE(shown.find(plain(matches > 0 ? won_text(c.prize) : kNoWin)), std::string::npos)
            << shown;
        EXPECT_EQ(game.current_pilot.cash, 1000u - 15u + c.prize);
        EXPECT_EQ(read_pot(dir), c.pot_after);
    }
}

TEST_F(LotteryFixture, PrizeDoesNotCarryCashPastItsLimit) {
    write_pot(dir, 1000);
    game.current_pilot.cash = 4294967295u - 10u;
    script_draw("4321");
    play({"1234"});
    EXPECT_EQ(game.current_pilot.cash, 4294967295u);
    EXPECT_EQ(read_pot(dir), 1000 + 15 - 100);
}

// ---- the two changes of the pot lie inside exclusive sections ----

// 1 when some process waits for a lock on the file with this inode.
bool lock_waiter_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    std::string tail = ":" + std::to_string(inode) + " ";
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos)
            return true;
    return false;
}

bool wait_for_lock_waiter(ino_t inode) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (lock_waiter_on(inode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Another node's section is played by holding the host's lock on the
// tables file. While it is held the ticket must wait, and what the other
// node wrote to LOTTERY.DAT in its section must be what the ticket reads:
// a ticket that read the pot before its section would overwrite it.
TEST_F(LotteryFixture, PotIsReadAndWrittenInsideTheSections) {
    if (!std::filesystem::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch";
    struct stat st;
    ASSERT_EQ(stat(host->tables().path().c_str(), &st), 0);
    int other_node = open(host->tables().path().c_str(), O_RDWR);
    ASSERT_GE(other_node, 0);

    write_pot(dir, 1000);
    script_draw("1999");  // one match against 1234: 25
    ASSERT_EQ(flock(other_node, LOCK_EX), 0);
    std::thread door([] { EXPECT_EQ(play_lottery(), 1); });

    ASSERT_TRUE(wait_for_lock_waiter(st.st_ino)) << "the sale did not wait for the section";
    write_pot(dir, 2000);  // a sale on the other node
    flock(other_node, LOCK_UN);
    host->wait_for("lottery number: ");
    EXPECT_EQ(read_pot(dir), 2015);

    ASSERT_EQ(flock(other_node, LOCK_EX), 0);
    host->type("1234");
    host->wait_for("matches 1.");
    ASSERT_TRUE(wait_for_lock_waiter(st.st_ino)) << "the payout did not wait for the section";
    write_pot(dir, 3000);  // a payout or sale on the other node
    flock(other_node, LOCK_UN);
    door.join();
    close(other_node);

    EXPECT_EQ(read_pot(dir), 3000 - 25);
    EXPECT_EQ(game.current_pilot.cash, 1000u - 15u + 25u);
}
}  // namespace
