// The age of an account from its date stamp: month and day pairs and the
// year read as numbers, 360-day years of 30-day months.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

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
