// The pack utility: purges idle pilots from the game directory in the
// working directory.
#pragma once

int pack_main();

// Days since `last_played` (a date stamp field of the record, read at most
// to its width), today being `today_year` (years since 1900, as date_stamp
// writes it) / `today_month` / `today_day`: 360 x years + 30 x months + days.
// The month is characters 0-1 and the day characters 3-4, each read as a
// number (an empty or non-numeric pair gives 0). The year is what follows
// the '/' at character 5 when that is all digits (99, 125); a stamp whose
// year cannot be read counts as this year. The result is held to the range
// of an int.
int account_age(const char* last_played, int today_year, int today_month, int today_day);
