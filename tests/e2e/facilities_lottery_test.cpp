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
#include "tests/visit.h"

namespace {
// Buys lottery tickets in scripted visits and checks the shown text, the pot and the pilot's
// record against figures worked out in the test. The draws can be foretold because a Generator
// with the same seed as the caller's node yields the same digits in the same order. The expected
// prize comes from matches, and the pot gains each ticket's price and loses each prize.
const char* kPrompt = kMainPrompt;
const char* kPrice = "\rWelcome to Sky-Raid Lotto, tickets cost 15, is that acceptable?\r> ";
const char* kAsk = "\rPlease enter your 4 digit lottery number: ";

// Takes one generator step per digit, in the order shown; an extra or missing step would shift
// every later draw.
std::string draw(Generator& g) {
    std::string digits;
    for (int i = 0; i < 4; i++)
        digits += static_cast<char>('0' + g.next() % 10);
    return digits;
}

// Counts equal pairs over all positions, so repeated digits count more than once: "1123" against
// itself gives 2 + 2 + 1 + 1 = 6.
int matches(const std::string& picked, const std::string& drawn) {
    int n = 0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            n += (picked[i] == drawn[j]);
    return n;
}

}  // namespace

// Two tickets: one picked to match the first draw in full, one that misses
// the second; then the day's limit of two is reached.
TEST(Lottery, TicketsThroughTheDoor) {
    TempGameDir dir;
    write_pot(dir, 1000);
    PilotRecord p = make_pilot();
    p.cash = 100;
    Generator g{77};
    std::string first = draw(g);
    std::string second = draw(g);
    // Four digits leave at least six unused, so the search ends at '4' at the latest; a draw of
    // 0137 gives '2' and the ticket 2222.
    char unused = '0';
    while (second.find(unused) != std::string::npos)
        unused++;
    std::string miss(4, unused);

    Visit v(dir, p, node(1, "Test User", "Tester", "42", "77"));
    EXPECT_EQ(v.answer("lottery", kPrice), kPrice);
    EXPECT_EQ(v.answer("yes", kAsk), kAsk);
    // A refused number uses up no draw and costs nothing more: the next line still meets the first
    // draw, and the pot gains one price.
    std::string shown = v.answer("12x4", kAsk);
    EXPECT_EQ(shown, std::string("\rPlease enter a 4 digit number only!") + kAsk);
    // Four leading digits are enough; the rest of the line is accepted and echoed back.
    std::string line = first + " is my lucky one";
    int m = matches(first, first);
    // 25 a match, at most 100. A full match counts at least 4, so this prize is always 100 and the
    // pot goes from 1000 to 915.
    unsigned prize = m * 25u > 100u ? 100u : m * 25u;
    shown = v.answer(line, kPrompt);
    EXPECT_EQ(shown, "\rYour numbers " + line + ", Lotto numbers " + first + ", matches " +
                         std::to_string(m) + ".\rYou have won " + std::to_string(prize) +
                         " from the lottery..." + kPrompt);
    EXPECT_EQ(read_pot(dir), static_cast<int>(1000 + 15 - prize));

    v.answer("LOTTERY", kPrice);
    v.answer("YES", kAsk);
    shown = v.answer(miss, kPrompt);
    EXPECT_EQ(shown, "\rYour numbers " + miss + ", Lotto numbers " + second +
                         ", matches 0.\rYou didnt win any cash, please try again...." + kPrompt);
    EXPECT_EQ(read_pot(dir), static_cast<int>(1000 + 15 - prize + 15));

    // The limit is checked before the price is offered, so no question appears.
    EXPECT_EQ(v.answer("Lottery", kPrompt),
              std::string("\rYou cannot play the lottery anymore today.\r") + kPrompt);
    v.host.type("QUIT");
    EXPECT_EQ(v.host.wait_exit(), 0);
    PilotRecord saved = read_account(dir, 42);
    // 100 - 15 + 100 - 15 = 170.
    EXPECT_EQ(saved.cash, 100u - 15u + prize - 15u);
    EXPECT_EQ(saved.tickets_today, 2);
}

TEST(Lottery, PilotShortOfThePriceGetsNoTicket) {
    TempGameDir dir;
    write_pot(dir, 1000);
    PilotRecord p = make_pilot();
    // One short of the price. The offer is still made, and cash is checked only after the yes.
    p.cash = 14;
    Visit v(dir, p);
    v.answer("LOTTERY", kPrice);
    EXPECT_EQ(v.answer("yes", kPrompt),
              std::string("\rYou dont have enough cash on you for a ticket.") + kPrompt);
    v.host.type("QUIT");
    EXPECT_EQ(v.host.wait_exit(), 0);
    PilotRecord saved = read_account(dir, 42);
    EXPECT_EQ(saved.cash, 14u);
    EXPECT_EQ(saved.tickets_today, 0);
    EXPECT_EQ(read_pot(dir), 1000);
}
