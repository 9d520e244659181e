// The pilot record: the 416-byte image, field by field at fixed offsets,
// and the date stamp.
#include "data/pilot_record.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "link/link_format.h"

namespace {
// Offsets of the numeric fields after the reserved bytes, in record order.
int16_t PilotRecord::*const kShortFields[] = {
    &PilotRecord::entrances_left,  &PilotRecord::jet,
    &PilotRecord::weapon,          &PilotRecord::airfield,
    &PilotRecord::hit_points,      &PilotRecord::help_calls,
    &PilotRecord::mayday_calls,    &PilotRecord::migs_left,
    &PilotRecord::mig_fights_left, &PilotRecord::user_fights_left,
    &PilotRecord::robberies_today, &PilotRecord::dead,
    &PilotRecord::gambles_left,    &PilotRecord::tickets_today,
};
// The position in kShortFields decides the offset: entry i lies at 380 + 2 * i, so jet, entry 1,
// is at 382. Reordering the list would misread every saved account.
constexpr size_t kShortFieldsOffset = 380;
constexpr size_t kCashOffset = 408;
constexpr size_t kBankOffset = 412;

// The field is reached through a function because arrays of different widths have different member
// pointer types and could not share one table column.
struct TextField {
    size_t offset;
    size_t width;
    char* (*field)(PilotRecord&);
};
// The compile-time checks below cover only the numeric tail. A changed text offset or width must
// be matched by hand here and in kFields.
const TextField kTextFields[] = {
    {2, kCallSignWidth, [](PilotRecord& r) { return r.call_sign; }},
    {17, kHostNameWidth, [](PilotRecord& r) { return r.host_name; }},
    {49, kHostHandleWidth, [](PilotRecord& r) { return r.host_handle; }},
    {81, kDownedByWidth, [](PilotRecord& r) { return r.last_downed_by; }},
    {113, kLastPlayedWidth, [](PilotRecord& r) { return r.last_played; }},
    {134, kQuipWidth, [](PilotRecord& r) { return r.quip_hit; }},
    {195, kQuipWidth, [](PilotRecord& r) { return r.quip_miss; }},
    {256, kQuipWidth, [](PilotRecord& r) { return r.quip_killed; }},
    {317, kQuipWidth, [](PilotRecord& r) { return r.quip_victory; }},
};

// 14 fields of two bytes fill 380 to 407, so cash starts at 408. Adding a field without moving the
// offsets stops the build.
static_assert(kShortFieldsOffset + 2 * std::size(kShortFields) == kCashOffset);
static_assert(kBankOffset + 4 == kPilotRecordSize);

}  // namespace

// Writes all kPilotRecordSize bytes of `image`, which the caller must provide. Text fields are
// copied at full width, whatever follows their NUL included.
void encode_pilot(const PilotRecord& rec, unsigned char* image) {
    // The table's accessors take a non-const record; the cast is only for them, and nothing is
    // written through `r`.
    PilotRecord& r = const_cast<PilotRecord&>(rec);
    put_i16(image, rec.pilot_number);
    for (const TextField& t : kTextFields)
        memcpy(image + t.offset, t.field(r), t.width);
    memcpy(image + 378, rec.reserved, 2);
    for (size_t i = 0; i < std::size(kShortFields); i++)
        put_i16(image + kShortFieldsOffset + 2 * i, rec.*kShortFields[i]);
    put_u32(image + kCashOffset, rec.cash);
    put_u32(image + kBankOffset, rec.bank);
}

// Bytes past kPilotRecordSize are ignored. Values are taken as they stand, with no range check,
// and no NUL is added to the texts.
void decode_pilot(const unsigned char* image, size_t length, PilotRecord& rec) {
    unsigned char filled[kPilotRecordSize];
    const unsigned char* full = image;
    // A short image is laid over the encoding of what `rec` already holds, so the caller must set
    // `rec` beforehand. With 408 bytes, every field up to tickets_today comes from the image,
    // while cash and bank keep their old values.
    if (length < kPilotRecordSize) {  // the rest keeps what rec held
        encode_pilot(rec, filled);
        memcpy(filled, image, length);
        full = filled;
    }
    rec.pilot_number = get_i16(full);
    for (const TextField& t : kTextFields)
        memcpy(t.field(rec), full + t.offset, t.width);
    memcpy(rec.reserved, full + 378, 2);
    for (size_t i = 0; i < std::size(kShortFields); i++)
        rec.*kShortFields[i] = get_i16(full + kShortFieldsOffset + 2 * i);
    rec.cash = get_u32(full + kCashOffset);
    rec.bank = get_u32(full + kBankOffset);
}

namespace {
constexpr int32_t kCountMax = 32767;
// Written out by hand, so it must follow kCatalogSize - 1 if the catalogues grow.
constexpr int32_t kLastIndex = 14;     // the catalogues' 15 entries
constexpr int32_t kLastAirfield = 31;  // the MIG-29's
// Describes the same layout as the tables above, by name, so the offsets must agree with them. The
// last two columns are the lowest and highest value of a numeric field: hit_points, for example,
// runs from 0 to 10 * 31 = 310. Rows with 0, 0 state no range here.
const PilotField kFields[] = {
    {"pilot_number", PilotFieldKind::fixed, 0, 2, 0, 0},
    {"call_sign", PilotFieldKind::call_sign, 2, kCallSignWidth, 0, 0},
    {"host_name", PilotFieldKind::text, 17, kHostNameWidth, 0, 0},
    {"host_handle", PilotFieldKind::text, 49, kHostHandleWidth, 0, 0},
    {"last_downed_by", PilotFieldKind::text, 81, kDownedByWidth, 0, 0},
    {"last_played", PilotFieldKind::date, 113, kLastPlayedWidth, 0, 0},
    {"quip_hit", PilotFieldKind::text, 134, kQuipWidth, 0, 0},
    {"quip_miss", PilotFieldKind::text, 195, kQuipWidth, 0, 0},
    {"quip_killed", PilotFieldKind::text, 256, kQuipWidth, 0, 0},
    {"quip_victory", PilotFieldKind::text, 317, kQuipWidth, 0, 0},
    {"reserved", PilotFieldKind::fixed, 378, 2, 0, 0},
    {"entrances_left", PilotFieldKind::number, 380, 2, 0, kCountMax},
    {"jet", PilotFieldKind::jet, 382, 2, 0, kLastIndex},
    {"weapon", PilotFieldKind::weapon, 384, 2, 0, kLastIndex},
    {"airfield", PilotFieldKind::number, 386, 2, 1, kLastAirfield},
    {"hit_points", PilotFieldKind::number, 388, 2, 0, 10 * kLastAirfield},
    {"help_calls", PilotFieldKind::number, 390, 2, 0, kCountMax},
    {"mayday_calls", PilotFieldKind::number, 392, 2, 0, kCountMax},
    {"migs_left", PilotFieldKind::number, 394, 2, 0, kCountMax},
    {"mig_fights_left", PilotFieldKind::number, 396, 2, 0, kCountMax},
    {"user_fights_left", PilotFieldKind::number, 398, 2, 0, kCountMax},
    {"robberies_today", PilotFieldKind::number, 400, 2, 0, kCountMax},
    {"dead", PilotFieldKind::number, 402, 2, 0, 1},
    {"gambles_left", PilotFieldKind::number, 404, 2, 0, kCountMax},
    {"tickets_today", PilotFieldKind::number, 406, 2, 0, kCountMax},
    {"cash", PilotFieldKind::money, kCashOffset, 4, 0, 0},
    {"bank", PilotFieldKind::money, kBankOffset, 4, 0, 0},
};

// A NUL is no digit, so the scan stops at the end of a short string. With n = 0 the result is 1.
int digits(const char* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9') return 0;
    return 1;
}
}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const PilotField> pilot_fields() {
    return kFields;
}

// The match is exact, letter case included; an unknown name gives nullptr, which the caller must
// test for.
const PilotField* pilot_field(const char* name) {
    for (const PilotField& f : kFields)
        if (strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

// An empty text passes, which is why call_sign_acceptable tests the length itself.
int letters_only(const char* text) {
    for (const char* p = text; *p != '\0'; p++)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) return 0;
    return 1;
}

// QUIT is refused in any letter case because enlistment takes it as the wish to leave.
int call_sign_acceptable(const char* text) {
    size_t length = strlen(text);
    return length >= 1 && length <= kCallSignWidth && letters_only(text) &&
           strcasecmp(text, "QUIT") != 0;
}

int date_stamp_form(const char* text) {
    size_t length = strlen(text);
    // The length is tested before text[2] and text[5] are read. The year may have more than two
    // digits, since date_stamp_at writes years counted from 1900: 2025 appears as 125.
    if (length < 8 || length > kLastPlayedWidth || text[2] != '/' || text[5] != '/' ||
        !digits(text, 2) || !digits(text + 3, 2) || !digits(text + 6, length - 6))
        return 0;
    int month = (text[0] - '0') * 10 + (text[1] - '0');
    int day = (text[3] - '0') * 10 + (text[4] - '0');
    // The day is not checked against the month, so 02/31/99 passes.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The build gives a 32-bit system the C library's 64-bit time
// (_TIME_BITS=64): a 32-bit time_t ends in January 2038.
static_assert(sizeof(time_t) >= 8, "dates past 2038 need a 64-bit time_t");

// `year` counts from 1900, as the C library gives it, while `month` is moved from 0..11 to 1..12.
// Callers that need the calendar year must add 1900.
void local_date(int64_t seconds, int& year, int& month, int& day) {
    time_t at = static_cast<time_t>(seconds);
    struct tm local = {};
    localtime_r(&at, &local);
    year = local.tm_year;
    month = local.tm_mon + 1;
    day = local.tm_mday;
}

// The result lies in one static buffer that the next call overwrites, so copy it before asking for
// another date. 5 March 2026 gives 03/05/126.
const char* date_stamp_at(int64_t seconds) {
    static char stamp[32];
    int year = 0, month = 0, day = 0;
    local_date(seconds, year, month, day);
    snprintf(stamp, sizeof stamp, "%02d/%02d/%02d", month, day, year);
    return stamp;
}

// Shares date_stamp_at's buffer, so this call also overwrites an earlier stamp.
const char* date_stamp() {
    return date_stamp_at(time(nullptr));
}
