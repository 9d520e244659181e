// The base's facilities, one file per command: HANGER (hangar.cpp), GAMBLE
// (gamble.cpp, the officers' club), Lottery (lottery.cpp), ROB BANK
// (rob_bank.cpp), SPY (spy.cpp), LIST (list.cpp), STATUS (status.cpp), JET
// SHOP and ARMS SHOP (shops.cpp, one shop loop for both).
//
// Commands return 1 while the caller stays and 0 when the caller leaves at
// one of their prompts.
#pragma once

#include <cstdint>

#include "data/catalog.h"
#include "data/pilot_record.h"

[[nodiscard]] int cmd_hanger();
[[nodiscard]] int cmd_gamble();
[[nodiscard]] int cmd_lottery();
[[nodiscard]] int cmd_rob_bank();
[[nodiscard]] int cmd_spy();
int cmd_list();    // always 1
int cmd_status();  // always 1
[[nodiscard]] int cmd_jet_shop();
[[nodiscard]] int cmd_arms_shop();

// The lottery ticket once its price is accepted (lottery.cpp).
[[nodiscard]] int play_lottery();
// LOTTERY.DAT read (created when missing) or saved, a pot file that cannot
// be written shown to the caller (lottery.cpp).
void load_pot_or_warn();
void save_pot_or_warn();
// The raid once the caller has said YES (rob_bank.cpp).
void rob_hangar();
// The price list of a shop's catalogue (shops.cpp).
void show_price_list(const CatalogEntry* catalog);
// The status screen of one record (status.cpp).
void show_status(const PilotRecord& pilot);
// The roster of every account file; `hide_dead` leaves out the dead (list.cpp).
void list_pilots(int16_t hide_dead);
