// The pack utility: purges idle pilots from the game directory in the
// working directory.
#pragma once

#include <cstdint>
#include <string>

#include "data/pilot_record.h"

int pack_main();

// What the pack and the sysop's removal of one pilot (skyhost pilots
// remove) do alike, in the working directory (the game directory). The
// caller holds the doors' exclusive section when a host's tables file is
// there; none of these prints.
//
// Deletes the account USERS/NAME (a name as the directory search gives it)
// and the report file of the same number, USERS/00000007.RPT for
// 00000007.ACC. A failed deletion, such as of a report that does not exist,
// is not reported; the pilot's busy lock stays.
void delete_account(const std::string& name);
// The gold collected, with the pilot's cash and bank added: at most 60000.
uint16_t collect_gold(uint16_t collected, const PilotRecord& rec);
// Adds the gold to the pot in LOTTERY.DAT, replacing the file as the
// game's own saves do (write_pot_file). The pot does not rise above 60000
// through the gold, and a pot already above that is left as it is rather
// than lowered. A file shorter than two bytes counts its missing bytes as
// 0; a missing file is created holding the gold (`created` 1). A pot file
// that exists but cannot be read is never replaced, and its gold is lost.
// 1 when the pot was written.
int add_gold_to_pot(uint16_t gold, int& created);

// Days since `last_played` (a date stamp field of the record, read at most
// to its width), today being `today_year` (years since 1900, as date_stamp
// writes it) / `today_month` / `today_day`: 360 x years + 30 x months + days.
// The month is characters 0-1 and the day characters 3-4, each read as a
// number (an empty or non-numeric pair gives 0). The year is what follows
// the '/' at character 5 when that is all digits (99, 125); a stamp whose
// year cannot be read counts as this year. The result is held to the range
// of an int.
int account_age(const char* last_played, int today_year, int today_month, int today_day);
