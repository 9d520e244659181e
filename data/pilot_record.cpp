// The pilot record: the 416-byte image, field by field at fixed offsets,
// and the date stamp.
#include "data/pilot_record.h"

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
constexpr size_t kShortFieldsOffset = 380;
constexpr size_t kCashOffset = 408;
constexpr size_t kBankOffset = 412;

struct TextField {
    size_t offset;
    size_t width;
    char* (*field)(PilotRecord&);
};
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

static_assert(kShortFieldsOffset + 2 * std::size(kShortFields) == kCashOffset);
static_assert(kBankOffset + 4 == kPilotRecordSize);

}  // namespace

void encode_pilot(const PilotRecord& rec, unsigned char* image) {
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

void decode_pilot(const unsigned char* image, size_t length, PilotRecord& rec) {
    unsigned char filled[kPilotRecordSize];
    const unsigned char* full = image;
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

// The build gives a 32-bit system the C library's 64-bit time
// (_TIME_BITS=64): a 32-bit time_t ends in January 2038.
static_assert(sizeof(time_t) >= 8, "dates past 2038 need a 64-bit time_t");

void local_date(int64_t seconds, int& year, int& month, int& day) {
    time_t at = static_cast<time_t>(seconds);
    struct tm local = {};
    localtime_r(&at, &local);
    year = local.tm_year;
    month = local.tm_mon + 1;
    day = local.tm_mday;
}

const char* date_stamp_at(int64_t seconds) {
    static char stamp[32];
    int year = 0, month = 0, day = 0;
    local_date(seconds, year, month, day);
    snprintf(stamp, sizeof stamp, "%02d/%02d/%02d", month, day, year);
    return stamp;
}

const char* date_stamp() {
    return date_stamp_at(time(nullptr));
}
