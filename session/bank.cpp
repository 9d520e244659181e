// WITHDRAWAL and DEPOSIT: all of the bank into cash, all of the cash into
// the bank.
#include <cstdint>

#include "data/game_state.h"
#include "link/terminal.h"
#include "session/session.h"

namespace {
// Moves all of `from` that `to` can hold and returns the amount moved.
// Cash and bank are 32-bit amounts and never wrap: a remainder that does
// not fit stays where it was.
uint32_t move_what_fits(uint32_t& from, uint32_t& to) {
    uint32_t amount = from;
    if (amount > UINT32_MAX - to) amount = UINT32_MAX - to;
    from -= amount;
    to += amount;
    return amount;
}
}  // namespace

int cmd_withdrawal() {
    int had_any = game.current_pilot.bank > 0;
    uint32_t amount = move_what_fits(game.current_pilot.bank, game.current_pilot.cash);
    if (had_any)
        door_print("\r^3Withdrawing ^5$%lu from the bank.^0", static_cast<unsigned long>(amount));
    else
        door_print("\rYou dont have any cash in the bank.");
    return 1;
}

int cmd_deposit() {
    int had_any = game.current_pilot.cash > 0;
    uint32_t amount = move_what_fits(game.current_pilot.cash, game.current_pilot.bank);
    if (had_any)
        door_print("\r^3Depositing ^5$%lu ^3into your account.^0",
                   static_cast<unsigned long>(amount));
    else
        door_print("\r^3You dont have any cash to deposit.^0");
    return 1;
}
