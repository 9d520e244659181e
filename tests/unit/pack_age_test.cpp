// The age of an account from its date stamp: month and day pairs and the
// year read as numbers, 360-day years of 30-day months.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "pack/pack.h"

TEST(PackAge, FromTheStamp) {
    struct Case {
        const char* stamp;
        int year;  // today, years since 1900
        int month;
        int day;
        int age;
    };
    const Case cases[] = {
        {"03/15/125", 125, 4, 15, 30},
        {"03/16/125", 125, 4, 15, 29},
        {"12/20/124", 125, 1, 5, 15},    // December before January
        {"12/20/125", 126, 6, 10, 170},  // a later month of the year before
        {"04/15/125", 125, 4, 15, 0},
        {"04/15/124", 125, 4, 15, 360},   // a year ago the same day
        {"04/15/99", 125, 4, 15, 9360},   // a two-digit year of the last century
        {"04/15/126", 125, 4, 15, -360},  // next year
        {"12/31/124", 125, 1, 1, 0},
        {"", 125, 6, 10, 190},           // no year: this year, month and day 0
        {"4", 125, 4, 15, 15},           // no day pair: day 0
        {"04/", 125, 4, 15, 15},         // an empty day pair
        {"04/1", 125, 4, 15, 14},        // a one-character day pair
        {" 3/ 5/99", 125, 4, 15, 9400},  // leading blanks in a pair
        {"ab/cd/125", 125, 4, 15, 135},  // non-numeric pairs give 0
        {"0315125", 125, 4, 15, -6},     // characters 3-4 are "51", no year
        {"-1/-1/125", 125, 1, 1, 62},    // a sign is read like in a number answer
        {"04/10/", 125, 6, 10, 60},      // a year that cannot be read: this year
        {"04/10/x99", 125, 6, 10, 60},
        {"04/10/99x", 125, 6, 10, 60},
        {"04/10/-5", 125, 6, 10, 60},
        {"01/01/999999999999999", 125, 1, 1, INT_MIN},  // held to the range of the result
    };
    for (const Case& c : cases) {
        char field[kLastPlayedWidth];
        set_field(field, sizeof field, c.stamp);
        EXPECT_EQ(account_age(field, c.year, c.month, c.day), c.age) << '"' << c.stamp << '"';
    }
}

// A stamp field filled to its width has no NUL; nothing past it is read
// (the sanitizer build catches a read beyond the field).
TEST(PackAge, FullFieldIsReadToItsWidth) {
    char field[kLastPlayedWidth];
    memset(field, '9', sizeof field);
    memcpy(field, "03/15/", 6);
    EXPECT_EQ(account_age(field, 125, 4, 15), INT_MIN);  // fifteen digits of year
    memcpy(field, "03/15/125", 9);
    field[9] = 'x';
    EXPECT_EQ(account_age(field, 125, 4, 15), 30);  // a year that cannot be read
}

// A 32-bit time_t ends at 2038-01-19 03:14:07 UTC. The stamp of a pilot's
// last visit and the age the pack gives it past that read as they do
// before it, on a 32-bit system as on a 64-bit one.
TEST(PackAge, DatesPastJanuary2038) {
    struct Case {
        int64_t visit;  // seconds since 1970, UTC
        const char* stamp;
        int64_t today;
        int age;
    };
    const Case cases[] = {
        {2147483647, "01/19/138", 2147483648, 0},     // the last second of 32 bits, the next
        {2147483000, "01/19/138", 2151026048, 42},    // to 1 March 2038
        {2147483648, "01/19/138", 2208988800, 702},   // to 1 January 2040
        {1735689600, "01/01/125", 2147483648, 4698},  // played in 2025, packed in 2038
        {4102444800, "01/01/200", 4294967296, 2196},  // 2100 to 2106
    };
    const char* tz = getenv("TZ");
    std::string saved = tz != nullptr ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    for (const Case& c : cases) {
        EXPECT_STREQ(date_stamp_at(c.visit), c.stamp) << c.visit;
        char field[kLastPlayedWidth];
        set_field(field, sizeof field, date_stamp_at(c.visit));
        int year = 0, month = 0, day = 0;
        local_date(c.today, year, month, day);
        EXPECT_EQ(account_age(field, year, month, day), c.age) << c.visit << " to " << c.today;
    }
    if (tz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
