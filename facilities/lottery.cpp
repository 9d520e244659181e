// LOTTERY: tickets_per_day a day, the price asked, then one ticket sold
// into the shared pot, four digits picked, four drawn, every matching pair
// worth prize_per_match up to max_lottery_prize, paid out of the pot.
#include <cstdint>
#include <cstring>

#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "data/lottery_pot.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/terminal.h"

namespace {
constexpr int kDigits = 4;
const char* const kPotFileFailed = "\r^2Error creating lottery file....^0\r";

int is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A lottery number is a line whose first four characters are digits.
int valid_lottery_number(const char* line) {
    if (strlen(line) < kDigits) return 0;
    for (int i = 0; i < kDigits; i++)
        if (!is_digit(line[i])) return 0;
    return 1;
}

// Repeats the question until a valid number is typed: 1 with the line in
// input_line, 0 when the caller leaves.
int ask_lottery_number() {
    for (;;) {
        door_print("\r^3Please enter your 4 digit lottery number: ^2");
        if (!door_input()) return 0;
        if (valid_lottery_number(door_link.input_line)) return 1;
        door_print("\r^3Please enter a 4 digit number only!^0");
    }
}

void draw_lottery_number(char* drawn) {
    for (int i = 0; i < kDigits; i++)
        drawn[i] = static_cast<char>('0' + next_random() % 10);
    drawn[kDigits] = '\0';
}

// Every picked digit against every drawn digit: 0 to 16.
int count_matches(const char* picked, const char* drawn) {
    int matches = 0;
    for (int i = 0; i < kDigits; i++)
        for (int j = 0; j < kDigits; j++)
            if (picked[i] == drawn[j]) matches++;
    return matches;
}

// Worked out in 32 bits, so that a large prize_per_match cannot wrap to a
// small prize; the result never exceeds max_lottery_prize.
uint16_t lottery_prize(int matches) {
    uint32_t prize =
        static_cast<uint32_t>(matches) * static_cast<uint16_t>(game.config.prize_per_match);
    uint16_t cap = static_cast<uint16_t>(game.config.max_lottery_prize);
    return static_cast<uint16_t>(prize > cap ? cap : prize);
}

// Each change of the pot is a read-modify-write of LOTTERY.DAT inside one
// exclusive section, so sales and payouts on other nodes are not lost.
void add_to_pot(uint16_t amount) {
    host_begin_exclusive();
    load_pot_or_warn();
    uint32_t pot = static_cast<uint32_t>(game.lottery_pot) + amount;
    game.lottery_pot = static_cast<uint16_t>(pot > 65535 ? 65535 : pot);
    save_pot_or_warn();
    host_end_exclusive();
    host_idle(kYieldOnly);
}

// The prize is paid in full; a pot smaller than the prize is held at 0
// (the refill rule of the save then tops it up).
void pay_from_pot(uint16_t prize) {
    host_begin_exclusive();
    load_pot_or_warn();
    game.lottery_pot =
        static_cast<uint16_t>(game.lottery_pot > prize ? game.lottery_pot - prize : 0);
    game.current_pilot.cash = add_capped(game.current_pilot.cash, prize);
    save_pot_or_warn();
    host_end_exclusive();
    host_idle(kYieldOnly);
}
}  // namespace

namespace {
// The caller's text for a pot file that cannot be written, and the log's
// line with its path.
void pot_file_failed() {
    door_print(kPotFileFailed);
    char path[kPathSize];
    game_file_path("LOTTERY.DAT", path);
    log_error("\r^3Error creating lottery file, %s.", path);
}
}  // namespace

void load_pot_or_warn() {
    if (!load_lottery_pot()) pot_file_failed();
}

void save_pot_or_warn() {
    if (!save_lottery_pot()) pot_file_failed();
}

int cmd_lottery() {
    if (game.current_pilot.tickets_today >= game.config.tickets_per_day) {
        door_print("\rYou cannot play the lottery anymore today.^0\r");
        return 1;
    }
    door_print("\r^3Welcome to Sky-Raid Lotto, tickets cost %d, is that acceptable?\r> ^2",
               game.config.ticket_price);
    if (!door_input()) return 0;
    if (same_word(door_link.input_line, "YES")) return play_lottery();
    door_print("\r^3Thanks anyways....\r^0");
    return 1;
}

// The ticket, its price accepted. A caller who leaves at the number's
// question has paid for the ticket:
// the price is in the pot already.
int play_lottery() {
    uint16_t price = static_cast<uint16_t>(game.config.ticket_price);
    if (game.current_pilot.cash < price) {
        door_print("\r^3You dont have enough cash on you for a ticket.^0");
        return 1;
    }
    game.current_pilot.cash -= price;
    add_to_pot(price);

    if (!ask_lottery_number()) return 0;
    char drawn[kDigits + 1];
    draw_lottery_number(drawn);
    int matches = count_matches(door_link.input_line, drawn);
    uint16_t prize = lottery_prize(matches);

    door_print("\r^3Your numbers %s, Lotto numbers %s, matches %d.", door_link.input_line, drawn,
               matches);
    if (matches > 0)
        door_print("\r^3You have won ^5%u^3 from the lottery...^0", static_cast<unsigned>(prize));
    else
        door_print("\r^3You didnt win any cash, please try again....^0");

    pay_from_pot(prize);
    game.current_pilot.tickets_today++;
    return 1;
}
