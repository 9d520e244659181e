// The age of an account from its date stamp: month and day pairs read as
// numbers, 30-day months, the year not read.
#include <gtest/gtest.h>

#include <cstring>

#include "data/pilot_record.h"
#include "host/helpers.h"
#include "pack/pack.h"

TEST(PackAge, FromTheStampPairs) {
    struct Case {
        const char* stamp;
        int month;
        int day;
        int age;
    };
    const Case cases[] = {
        {"03/15/125", 4, 15, 30},  {"03/16/125", 4, 15, 29},
        {"12/20/124", 1, 5, -345}, {"", 6, 10, 190},
        {"04/15/125", 4, 15, 0},   {"04/15/99", 4, 15, 0},  // the year is not read
        {"04/15/124", 4, 15, 0},                            // a year ago the same day
        {"4", 4, 15, 15},                                   // no day pair: day 0
        {"04/", 4, 15, 15},                                 // an empty day pair
        {"04/1", 4, 15, 14},                                // a one-character day pair
        {" 3/ 5/99", 4, 15, 40},                            // leading blanks in a pair
        {"ab/cd/125", 4, 15, 135},                          // non-numeric pairs give 0
        {"3/x/5/125", 4, 15, 45},                           // "3/" is 3, "/5" is 0
        {"0315125", 4, 15, -6},                             // characters 3-4 are "51"
        {"-1/-1/125", 1, 1, 62},  // a sign is read like in a number answer
        {"12/31/124", 1, 1, -360},
    };
    for (const Case& c : cases) {
        char field[kLastPlayedWidth];
        set_field(field, sizeof field, c.stamp);
        EXPECT_EQ(account_age(field, c.month, c.day), c.age) << '"' << c.stamp << '"';
    }
}

// A stamp field filled to its width has no NUL; nothing past it is read
// (the sanitizer build catches a read beyond the field).
TEST(PackAge, FullFieldIsReadToItsWidth) {
    char field[kLastPlayedWidth];
    memset(field, '9', sizeof field);
    memcpy(field, "03/15/125", 9);
    EXPECT_EQ(account_age(field, 4, 15), 30);
}
