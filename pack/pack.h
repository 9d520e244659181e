// The pack utility: purges idle pilots from the game directory in the
// working directory.
#pragma once

int pack_main();

// Days since `last_played` (a date stamp field of the record, read at most
// to its width), today being `today_month`/`today_day`: the month from
// characters 0-1 and the day from characters 3-4, each read as a number (an
// empty or non-numeric pair gives 0); every month counts 30 days and the
// year is not read, so a stamp from a later month of an earlier year gives
// a negative age.
int account_age(const char* last_played, int today_month, int today_day);
