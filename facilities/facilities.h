// The base's facilities, one file per command: HANGER (hangar.cpp), GAMBLE
// (gamble.cpp, the officers' club), Lottery (lottery.cpp), ROB BANK
// (rob_bank.cpp), SPY (spy.cpp), LIST (list.cpp), STATUS (status.cpp), JET
// SHOP and ARMS SHOP (shops.cpp, one shop loop for both).
//
// Every command works on the caller's pilot, game.current_pilot, prints,
// and waits for the caller's answers. Commands return 1 while the caller
// stays and 0 when the caller leaves at one of their prompts.
#pragma once

#include <cstdint>

#include "data/catalog.h"
#include "data/pilot_record.h"

// HANGER: hit points bought back; saves the pilot when it repaired.
[[nodiscard]] int cmd_hanger();
// GAMBLE: bets of the caller's cash, the day's gambles; saves nothing.
[[nodiscard]] int cmd_gamble();
// Lottery: the day's tickets, the price asked, then play_lottery.
[[nodiscard]] int cmd_lottery();
// ROB BANK: the day's robberies, the warning and the question, then
// rob_hangar; saves nothing of the caller's pilot.
[[nodiscard]] int cmd_rob_bank();
// SPY: the roster, the call sign asked, and that pilot's status screen.
[[nodiscard]] int cmd_spy();
int cmd_list();    // LIST: the roster. Always 1
int cmd_status();  // STATUS: the caller's status screen. Always 1
// JET SHOP and ARMS SHOP: the shop loop; saves the pilot after a purchase
// and after a sale.
[[nodiscard]] int cmd_jet_shop();
[[nodiscard]] int cmd_arms_shop();

// The lottery ticket once its price is accepted (lottery.cpp): the price
// into the pot and the prize out of it, each a read-modify-write of
// LOTTERY.DAT inside an exclusive section of its own.
[[nodiscard]] int play_lottery();
// LOTTERY.DAT read (created when missing, in a section of its own) or saved
// (the caller holds the section), a pot file that cannot be written shown
// to the caller and logged (lottery.cpp).
void load_pot_or_warn();
void save_pot_or_warn();
// The raid once the caller has said YES (rob_bank.cpp): the odds' roll,
// then every other account read, checked and written back inside one
// section per account.
void rob_hangar();
// The price list of a shop's catalogue (shops.cpp).
void show_price_list(const CatalogEntry* catalog);
// The status screen of one record (status.cpp).
void show_status(const PilotRecord& pilot);
// The roster of every account file, read without a section; `hide_dead`
// leaves out the dead. Stops when the session is ending (list.cpp).
void list_pilots(int16_t hide_dead);
