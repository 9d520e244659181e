// The jet shop (JET SHOP) and the arms shop (ARMS SHOP): one shop loop,
// driven by a table of each shop's catalogue, record field and texts.
//
// A pilot always owns exactly one jet and one weapon. Selling pays half
// the catalogue price and swaps the item for entry 0; buying replaces the
// item at the full price, with no trade-in. After a sale QUIT is refused
// until something has been bought.
#include <cstdint>
#include <cstdlib>

#include "data/account_file.h"
#include "data/catalog.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "facilities/facilities.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {
struct Shop {
    const CatalogEntry* catalog;
    int16_t PilotRecord::*item;  // the field the shop sells and buys
    int buy_needs_cash;          // BUY is refused with no_cash while cash is 0
    int bought_names_jet;        // `bought` names the pilot's jet before the new item
    const char* prompt;
    const char* help;
    const char* quit_refused;
    const char* no_cash;
    const char* cash_on_hand;
    const char* which_item;
    const char* bad_number;
    const char* confirm_price;
    const char* too_dear;
    const char* bought;
    const char* buy_save_failed;  // logged
    const char* sale_offer;
    const char* confirm_sale;
    const char* sold;
    const char* sell_save_failed;  // logged
};

const Shop kJetShop = {
    .catalog = game.jet_catalog,
    .item = &PilotRecord::jet,
    .buy_needs_cash = 0,
    .bought_names_jet = 0,
    .prompt = "\r\r^2(^3JS - SRC^2)^4: ^2",
    .help = "\n^3Commands^4:^3 Quit, Buy, Sell, List.",
    .quit_refused = "\r^3You must purchase a new jet first.",
    .no_cash = nullptr,
    .cash_on_hand = "\r\r^3You currently have ^5$%lu ^3to purchase your new jet.",
    .which_item = "\rWhich jet do you wish to purchase? ^2",
    .bad_number = "\r^3Enter a valid number between 1 and 15\r^0",
    .confirm_price = "\r\r^3A %s will cost you ^5%u^3, is this acceptable? ^2",
    .too_dear = "\r^3You cannot afford that plane.",
    .bought = "\r^3Congratulations, you may now fly off your new %s.",
    .buy_save_failed = "\r^3Error on account update, %s",
    .sale_offer = "\r^3You can sell your %s for ^5$%u^3.",
    .confirm_sale = "\rIs this acceptable? ^2",
    .sold = "\r^3You collect ^5$%u^3 for your jet.",
    .sell_save_failed = "\r^3Error on account update, %s.",
};

const Shop kArmsShop = {
    .catalog = game.weapon_catalog,
    .item = &PilotRecord::weapon,
    .buy_needs_cash = 1,
    .bought_names_jet = 1,
    .prompt = "\r\r^2(^3AS - SRC^2)^4: ^2",
    .help = "\r^3Commands^2: ^3Quit, Buy, Sell, List.",
    .quit_refused = "\r^3You must purchase a new weapons system first.^0",
    .no_cash = "\r^3You dont have any cash to buy anything.",
    .cash_on_hand = "\r\r^3You currently have ^5$%lu ^3to purchase your new weapons system.",
    .which_item = "\rWhich system do you wish to purchase? ^2",
    .bad_number = "\r^3Enter a valid number between 1 and 15\r^0",
    .confirm_price = "\r\r^3A %s will cost you ^5$%u^3, is this acceptable? ^2",
    .too_dear = "\r^3You cannot afford that system.^0",
    .bought = "\r^3Congratulations, your %s is now armed with a %s.\r^0",
    .buy_save_failed = "\r^3Error on account update, %s",
    .sale_offer = "\r^3You can sell your %s for ^5$%u^3.",
    .confirm_sale = "\rIs this acceptable? ^2",
    .sold = "\r^3You collect ^5$%u ^3for your weapons system.",
    .sell_save_failed = "\r^3Error on account update, %s.",
};

// Where a BUY or a SELL leaves the shop loop.
enum class Next {
    prompt,         // back to the shop prompt
    out_of_shop,    // a purchase, or an answer to the list that is not a number
    must_buy,       // a sale: QUIT is refused until something is bought
    caller_leaves,  // the caller leaves the game
};

Next shop_buy(const Shop& shop) {
    if (shop.buy_needs_cash && game.current_pilot.cash == 0) {
        door_print("%s", shop.no_cash);
        return Next::prompt;
    }
    show_price_list(shop.catalog);
    door_print(shop.cash_on_hand, static_cast<unsigned long>(game.current_pilot.cash));
    door_print("%s", shop.which_item);
    if (!door_input()) return Next::caller_leaves;
    if (!starts_with_digit(door_link.input_line)) return Next::out_of_shop;
    // strtol holds a long run of digits at its maximum, so 65543 is refused
    // instead of wrapping round to 7.
    long number = strtol(door_link.input_line, nullptr, 10);
    if (number < 1 || number > kCatalogSize) {
        door_print("%s", shop.bad_number);
        return Next::prompt;
    }
    const int16_t index = static_cast<int16_t>(number - 1);
    const CatalogEntry& entry = shop.catalog[index];
    door_print(shop.confirm_price, entry.name, static_cast<unsigned>(entry.price));
    if (!door_input()) return Next::caller_leaves;
    if (!same_word(door_link.input_line, "YES")) return Next::prompt;
    if (entry.price > game.current_pilot.cash) {
        door_print("%s", shop.too_dear);
        return Next::prompt;
    }
    game.current_pilot.*shop.item = index;
    game.current_pilot.cash -= entry.price;
    if (shop.bought_names_jet)
        door_print(shop.bought, catalog_entry(game.jet_catalog, game.current_pilot.jet).name,
                   entry.name);
    else
        door_print(shop.bought, entry.name);
    if (!save_pilot())
        report_failure(shop.buy_save_failed, account_file(game.current_pilot.pilot_number));
    return Next::out_of_shop;
}

Next shop_sell(const Shop& shop) {
    const CatalogEntry& owned = catalog_entry(shop.catalog, game.current_pilot.*shop.item);
    const unsigned sale_price = owned.price >> 1;
    door_print(shop.sale_offer, owned.name, sale_price);
    door_print("%s", shop.confirm_sale);
    if (!door_input()) return Next::caller_leaves;
    if (!same_word(door_link.input_line, "YES")) return Next::prompt;
    door_print(shop.sold, sale_price);
    game.current_pilot.cash = add_capped(game.current_pilot.cash, sale_price);
    game.current_pilot.*shop.item = 0;
    if (!save_pilot())
        report_failure(shop.sell_save_failed, account_file(game.current_pilot.pilot_number));
    return Next::must_buy;
}

// 1 when the pilot walks out of the shop, 0 when the caller leaves the game.
int run_shop(const Shop& shop) {
    int must_buy = 0;
    for (;;) {
        door_print("%s", shop.prompt);
        if (!door_input()) return 0;
        Next next = Next::prompt;
        if (same_word(door_link.input_line, "help")) {
            door_print("%s", shop.help);
        } else if (same_word(door_link.input_line, "QUIT")) {
            if (!must_buy) return 1;
            door_print("%s", shop.quit_refused);
        } else if (same_word(door_link.input_line, "BUY")) {
            next = shop_buy(shop);
        } else if (same_word(door_link.input_line, "SELL")) {
            next = shop_sell(shop);
        } else if (same_word(door_link.input_line, "LIST")) {
            show_price_list(shop.catalog);
            door_print("\r\r");
        }
        if (next == Next::caller_leaves) return 0;
        if (next == Next::out_of_shop) return 1;
        if (next == Next::must_buy) must_buy = 1;
    }
}
}  // namespace

void show_price_list(const CatalogEntry* catalog) {
    clear_screen();
    door_print("^1%s\r", screen_rule());
    door_print("  ^3#    Strength       Price                         Name");
    door_print("\r^1%s\r", screen_rule());
    for (int i = 0; i < kCatalogSize; i++)
        door_print(" ^3%-2d       %-2d          %-10u     %-32s\r", i + 1, catalog[i].strength,
                   static_cast<unsigned>(catalog[i].price), catalog[i].name);
}

int cmd_jet_shop() {
    return run_shop(kJetShop);
}

int cmd_arms_shop() {
    return run_shop(kArmsShop);
}
