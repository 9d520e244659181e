// LOTTERY through the real door: a ticket with the draw the seed gives,
// the pot file and the pilot's record afterwards, the daily limit, and a
// pilot too poor for a ticket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "tests/scripted_host.h"

namespace {
const char* kPrompt = "\r\r(AF - SRC): ";
const char* kPrice = "\rWelcome to Sky-Raid Lotto, tickets cost 15, is that acceptable?\r> ";
const char* kAsk = "\rPlease enter your 4 digit lottery number: ";

// The door's generator under SKYRAID_SEED; nothing draws from it before the
// first command.
struct Generator {
    uint32_t state;
    int next() {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state / 65536u) % 32768u);
    }
};

std::string draw(Generator& g) {
    std::string digits;
    for (int i = 0; i < 4; i++)
        digits += static_cast<char>('0' + g.next() % 10);
    return digits;
}

int matches(const std::string& picked, const std::string& drawn) {
    int n = 0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            n += (picked[i] == drawn[j]);
    return n;
}

struct Visit {
    ScriptedHost host;
    Visit(const TempGameDir& dir, const PilotRecord& pilot, const std::string& seed)
        : host(dir.path(), options(seed)) {
        write_account(dir, pilot);
        host.start();
        host.wait_for(kPrompt);
    }
    static HostOptions options(const std::string& seed) {
        HostOptions o;
        o.seed = seed;
        return o;
    }
    std::string answer(const std::string& line, const char* until) {
        host.type(line);
        return host.wait_for(until);
    }
};

void set_pot(const TempGameDir& dir, uint16_t value) {
    std::string bytes(2, '\0');
    put_u16(reinterpret_cast<unsigned char*>(bytes.data()), value);
    dir.write("LOTTERY.DAT", bytes);
}

int pot(const TempGameDir& dir) {
    std::string bytes = dir.read("LOTTERY.DAT");
    return bytes.size() == 2 ? get_u16(reinterpret_cast<const unsigned char*>(bytes.data())) : -1;
}
}  // namespace

// Two tickets: one picked to match the first draw in full, one that misses
// the second; then the day's limit of two is reached.
TEST(Lottery, TicketsThroughTheDoor) {
    TempGameDir dir;
    set_pot(dir, 1000);
    PilotRecord p = make_pilot();
    p.cash = 100;
    Generator g{77};
    std::string first = draw(g);
    std::string second = draw(g);
    char unused = '0';
    while (second.find(unused) != std::string::npos)
        unused++;
    std::string miss(4, unused);

    Visit v(dir, p, "77");
    EXPECT_EQ(v.answer("lottery", kPrice), kPrice);
    EXPECT_EQ(v.answer("yes", kAsk), kAsk);
    std::string shown = v.answer("12x4", kAsk);
    EXPECT_EQ(shown, std::string("\rPlease enter a 4 digit number only!") + kAsk);
    std::string line = first + " is my lucky one";
    int m = matches(first, first);
    unsigned prize = m * 25u > 100u ? 100u : m * 25u;
    shown = v.answer(line, kPrompt);
    EXPECT_EQ(shown, "\rYour numbers " + line + ", Lotto numbers " + first + ", matches " +
                         std::to_string(m) + ".\rYou have won " + std::to_string(prize) +
                         " from the lottery..." + kPrompt);
    EXPECT_EQ(pot(dir), static_cast<int>(1000 + 15 - prize));

    v.answer("LOTTERY", kPrice);
    v.answer("YES", kAsk);
    shown = v.answer(miss, kPrompt);
    EXPECT_EQ(shown, "\rYour numbers " + miss + ", Lotto numbers " + second +
                         ", matches 0.\rYou didnt win any cash, please try again...." + kPrompt);
    EXPECT_EQ(pot(dir), static_cast<int>(1000 + 15 - prize + 15));

    EXPECT_EQ(v.answer("Lottery", kPrompt),
              std::string("\rYou cannot play the lottery anymore today.\r") + kPrompt);
    v.host.type("QUIT");
    EXPECT_EQ(v.host.wait_exit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.cash, 100u - 15u + prize - 15u);
    EXPECT_EQ(saved.tickets_today, 2);
}

TEST(Lottery, PilotShortOfThePriceGetsNoTicket) {
    TempGameDir dir;
    set_pot(dir, 1000);
    PilotRecord p = make_pilot();
    p.cash = 14;
    Visit v(dir, p, "1");
    v.answer("LOTTERY", kPrice);
    EXPECT_EQ(v.answer("yes", kPrompt),
              std::string("\rYou dont have enough cash on you for a ticket.") + kPrompt);
    v.host.type("QUIT");
    EXPECT_EQ(v.host.wait_exit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.cash, 14u);
    EXPECT_EQ(saved.tickets_today, 0);
    EXPECT_EQ(pot(dir), 1000);
}
