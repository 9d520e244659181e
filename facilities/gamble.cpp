// GAMBLE: the officers' club. Bets of the caller's cash at even odds,
// gambles_left a day. Nothing is saved here; the next save writes cash and
// the counter.
#include <cstdint>

#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {
// Lowers gambles_left for one pass; 0 when the day's gambles are used up.
// The counter goes below 0 until the next daily reset, but never wraps.
int use_gamble() {
    if (game.current_pilot.gambles_left > INT16_MIN) game.current_pilot.gambles_left--;
    return game.current_pilot.gambles_left >= 1;
}

// Winnings never carry cash past its 32-bit range.
void gamble_won(uint32_t stake) {
    uint64_t winnings = 2ull * stake;
    game.current_pilot.cash =
        add_capped(game.current_pilot.cash,
                   winnings > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(winnings));
    // The winnings shown may pass 32 bits, which a 32-bit system's long does not hold.
    door_print("\r^3You have won ^5$%llu^3.", static_cast<unsigned long long>(winnings));
}

void gamble_lost(uint32_t stake) {
    door_print("\r^3You graciously donated ^5$%lu ^3to the officer's club!",
               static_cast<unsigned long>(stake));
    game.current_pilot.cash -= stake;
}
}  // namespace

int cmd_gamble() {
    char call_sign[kCallSignWidth + 1];
    field_text(game.current_pilot.call_sign, kCallSignWidth, call_sign);
    door_print("\r\r^3Welcome to the Sky-Raid club %s.\r", call_sign);
    door_print("\rYou have a 50/50 chance of doubling your money.");
    door_print("\rBut then again, you have a 50/50 chance of losing it!");
    for (;;) {
        if (game.current_pilot.cash == 0) {
            door_print("\r^3You dont have any cash on you...");
            return 1;
        }
        if (!use_gamble()) {
            door_print("\r\r^3You have gambled enough today...");
            return 1;
        }
        int r1 = next_random() % 2;
        door_print("\r\r^3You have ^5$%lu ^3cash on you.",
                   static_cast<unsigned long>(game.current_pilot.cash));
        door_print("\rHow much do you want to gamble? > ^2");
        if (!door_input()) return 0;
        // A minus sign makes the stake a very large unsigned amount, which
        // the cash test refuses.
        uint32_t stake = static_cast<uint32_t>(parse_number(door_link.input_line));
        if (same_word(door_link.input_line, "QUIT") || stake == 0) return 1;
        if (stake > game.current_pilot.cash) {
            door_print("\r^3You dont have that kinda cash on you.");
            continue;
        }
        int r2 = roll(20);
        if ((r1 == 0 && r2 <= 10) || (r1 == 1 && r2 >= 11))
            gamble_won(stake);
        else
            gamble_lost(stake);
    }
}
