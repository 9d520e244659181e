// The account record image, field by field, and the date stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "link/link_format.h"

namespace {
// Pins down the 416-byte image in which a pilot record is stored, and the form of call signs and
// date stamps. The expected image is put together by hand at fixed offsets, numbers low byte
// first, and compared with what encode_pilot makes; decode_pilot is then checked by encoding its
// result again. The table of fields by name is held against the same encoder, so a change to one
// without the other shows up here.
void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
// Low byte first: 70000 is 0x00011170 and is stored as 70 11 01 00.
void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

TEST(PilotImage, MatchesTheOffsetTable) {
    PilotRecord r{};
    r.pilot_number = 0x1234;
    set_field(r.call_sign, kCallSignWidth, "ABCDEFGHIJKLMNO");  // all 15 bytes
    set_field(r.host_name, kHostNameWidth, "Host Name");
    set_field(r.host_handle, kHostHandleWidth, "Handle");
    set_field(r.last_downed_by, kDownedByWidth, "No One!");
    set_field(r.last_played, kLastPlayedWidth, "12/22/126");
    // Nine characters more than the 61 bytes of the field: the rest must be cut, not run on into
    // quip_miss at offset 195.
    std::string quip(70, 'q');
    set_field(r.quip_hit, kQuipWidth, quip.c_str());
    set_field(r.quip_miss, kQuipWidth, "miss");
    set_field(r.quip_killed, kQuipWidth, "killed");
    set_field(r.quip_victory, kQuipWidth, "victory");
    // The values stand in the order of the image's words, and the pointers below must keep that
    // order. The two negative ones check the sign: -5 is stored as FB FF.
    int16_t values[14] = {9, 2, 3, 4, -5, 6, 7, 8, 9, 10, 11, 1, 13, -14};
    int16_t* fields[14] = {&r.entrances_left,  &r.jet,
                           &r.weapon,          &r.airfield,
                           &r.hit_points,      &r.help_calls,
                           &r.mayday_calls,    &r.migs_left,
                           &r.mig_fights_left, &r.user_fights_left,
                           &r.robberies_today, &r.dead,
                           &r.gambles_left,    &r.tickets_today};
    for (int i = 0; i < 14; i++)
        *fields[i] = values[i];
    r.cash = 0xDEADBEEF;
    r.bank = 70000;

    // Starting from zeros makes the comparison demand that the unused tail of a text field is zero
    // too.
    std::string want(416, '\0');
    put16(want, 0, 0x1234);
    memcpy(&want[2], "ABCDEFGHIJKLMNO", 15);
    memcpy(&want[17], "Host Name", 9);
    memcpy(&want[49], "Handle", 6);
    memcpy(&want[81], "No One!", 7);
    memcpy(&want[113], "12/22/126", 9);
    memcpy(&want[134], quip.data(), 61);
    memcpy(&want[195], "miss", 4);
    memcpy(&want[256], "killed", 6);
    memcpy(&want[317], "victory", 7);
    // Fourteen words from offset 380: hit_points, the fifth, lands at 388 and tickets_today at
    // 406, right before cash.
    for (int i = 0; i < 14; i++)
        put16(want, 380 + 2 * i, static_cast<uint16_t>(values[i]));
    put32(want, 408, 0xDEADBEEF);
    put32(want, 412, 70000);

    unsigned char image[416];
    encode_pilot(r, image);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 416), want);

    PilotRecord back{};
    decode_pilot(image, sizeof image, back);
    unsigned char again[416];
    encode_pilot(back, again);
    EXPECT_EQ(memcmp(image, again, 416), 0);
    char sign[16];
    field_text(back.call_sign, kCallSignWidth, sign);
    EXPECT_STREQ(sign, "ABCDEFGHIJKLMNO");  // never followed by the host name
}

TEST(PilotImage, ShortImageFillsOnlyTheStart) {
    PilotRecord r{};
    r.cash = 77;
    // Two bytes of number and two of call sign; cash lies past the end of this image and has to
    // keep its old value.
    unsigned char image[4] = {7, 0, 'A', 'B'};
    decode_pilot(image, sizeof image, r);
    EXPECT_EQ(r.pilot_number, 7);
    EXPECT_EQ(std::string(r.call_sign, 2), "AB");
    EXPECT_EQ(r.cash, 77u);
}

TEST(DateStamp, UsesThreeDigitYearsAfter1999) {
    // The test machine's clock: today is a date of this century, so the
    // stamp has nine characters with the year minus 1900.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char want[40];
    // tm_mon counts from 0, so one is added; tm_year already counts from 1900, so 2026 prints as
    // 126.
    snprintf(want, sizeof want, "%02d/%02d/%d", t.tm_mon + 1, t.tm_mday, t.tm_year);
    EXPECT_STREQ(date_stamp(), want);
    EXPECT_EQ(strlen(date_stamp()), 9u);
}

// The table of fields by name covers the image byte for byte, in record
// order, and each number of it sits where encode_pilot writes that field.
TEST(PilotFields, CoverTheImageWhereEncodeWritesThem) {
    size_t at = 0;
    for (const PilotField& f : pilot_fields()) {
        // A gap or an overlap in the table shows at the first field that does not start where the
        // one before it ended.
        EXPECT_EQ(f.offset, at) << f.name;
        at = f.offset + f.size;
    }
    EXPECT_EQ(at, kPilotRecordSize);
    PilotRecord r{};
    r.jet = 3;
    r.airfield = 31;
    r.dead = 1;
    r.bank = 70000;
    set_field(r.quip_miss, kQuipWidth, "Missed me!");
    unsigned char image[kPilotRecordSize];
    encode_pilot(r, image);
    EXPECT_EQ(get_i16(image + pilot_field("jet")->offset), 3);
    EXPECT_EQ(get_i16(image + pilot_field("airfield")->offset), 31);
    EXPECT_EQ(get_i16(image + pilot_field("dead")->offset), 1);
    EXPECT_EQ(get_u32(image + pilot_field("bank")->offset), 70000u);
    EXPECT_STREQ(reinterpret_cast<char*>(image + pilot_field("quip_miss")->offset), "Missed me!");
    // The lookup minds upper and lower case and gives null for an unknown name, so a caller has to
    // check the result before it takes the offset.
    EXPECT_EQ(pilot_field("Cash"), nullptr) << "the record's own names, as spelt";
}

TEST(PilotFields, CallSignsAndDateStampsAsTheGameMakesThem) {
    // A call sign is 1 to 15 letters and not the word quit; a date is two digits of month, two of
    // day and a year in digits, with slashes between them and month and day in range.
    struct Case {
        const char* text;
        int call_sign, date;
    };
    const Case cases[] = {
        {"Maverick", 1, 0},  {"ABCDEFGHIJKLMNO", 1, 0}, {"ABCDEFGHIJKLMNOP", 0, 0},
        {"Mav Rick", 0, 0},  {"Maverick1", 0, 0},       {"", 0, 0},
        {"quit", 0, 0},      {"Quits", 1, 0},           {"01/15/125", 0, 1},
        {"12/31/99", 0, 1},  {"13/01/125", 0, 0},       {"00/10/125", 0, 0},
        {"01/32/125", 0, 0}, {"1/15/125", 0, 0},        {"01/15/1x5", 0, 0},
        {"01/15/", 0, 0},    {"01-15-125", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call_sign_acceptable(c.text), c.call_sign) << c.text;
        EXPECT_EQ(date_stamp_form(c.text), c.date) << c.text;
    }
    EXPECT_TRUE(date_stamp_form(date_stamp()));
}
