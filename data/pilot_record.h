// The pilot record: the 416-byte image of an account file, field by field,
// and the date stamp it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t kPilotRecordSize = 416;

// Widths of the record's text fields. A text that fills its field has no NUL.
constexpr size_t kCallSignWidth = 15;
constexpr size_t kHostNameWidth = 32;
constexpr size_t kHostHandleWidth = 32;
constexpr size_t kDownedByWidth = 32;
constexpr size_t kLastPlayedWidth = 21;
constexpr size_t kQuipWidth = 61;

// One pilot, in memory. encode_pilot/decode_pilot turn it into the 416-byte
// little-endian image of the account file and back; offsets in the comments.
struct PilotRecord {
    int16_t pilot_number;                 // 0   account number at the host
    char call_sign[kCallSignWidth];       // 2   1 to 15 letters
    char host_name[kHostNameWidth];       // 17  host user_name at enlistment
    char host_handle[kHostHandleWidth];   // 49  host user_handle; must match at load
    char last_downed_by[kDownedByWidth];  // 81  who last shot this pilot down
    char last_played[kLastPlayedWidth];   // 113 date stamp of the last turn-over
    char quip_hit[kQuipWidth];            // 134 comment when hit
    char quip_miss[kQuipWidth];           // 195 comment when the opponent misses
    char quip_killed[kQuipWidth];         // 256 comment when killed
    char quip_victory[kQuipWidth];        // 317 comment when killing the opponent
    unsigned char reserved[2];            // 378 kept as read
    int16_t entrances_left;               // 380 visits left today
    int16_t jet;                          // 382 index into jet_catalog
    int16_t weapon;                       // 384 index into weapon_catalog
    int16_t airfield;                     // 386 1..31
    int16_t hit_points;                   // 388 full strength is airfield x 10
    int16_t help_calls;                   // 390 squadron summons left
    int16_t mayday_calls;                 // 392 mayday calls left
    int16_t migs_left;                    // 394 MIGs left at this airfield
    int16_t mig_fights_left;              // 396 MIG fights left today
    int16_t user_fights_left;             // 398 pilot fights left today
    int16_t robberies_today;              // 400 hangar robberies done today
    int16_t dead;                         // 402 nonzero when dead
    int16_t gambles_left;                 // 404 gambles left today
    int16_t tickets_today;                // 406 lottery tickets bought today
    uint32_t cash;                        // 408 cash on hand
    uint32_t bank;                        // 412 cash in the bank
};

// Writes the kPilotRecordSize bytes of `image`.
void encode_pilot(const PilotRecord& rec, unsigned char* image);
// Decodes the first `length` bytes of an image over `rec`; fields beyond a
// short image keep what `rec` held.
void decode_pilot(const unsigned char* image, size_t length, PilotRecord& rec);

// Today as "%02d/%02d/%02d" of month, day and year - 1900, in a buffer
// that the next call overwrites.
const char* date_stamp();
// The same of the local date at `seconds` since 1970, in a buffer of its
// own that the next call overwrites.
const char* date_stamp_at(int64_t seconds);
// The local date at `seconds` since 1970: `year` - 1900, `month` 1-12,
// `day` 1-31. The seconds are 64-bit on every system, so that a 32-bit
// one reads the dates past January 2038 as a 64-bit one does.
void local_date(int64_t seconds, int& year, int& month, int& day);

// 1 when `text` is a call sign enlistment takes: 1 to 15 ASCII letters,
// and not QUIT in any letter case (which leaves the enlistment instead).
int letters_only(const char* text);
int call_sign_acceptable(const char* text);
// 1 when `text` has the form of a date stamp: a month 01-12, '/', a day
// 01-31, '/', and the year - 1900 in two or more digits, within the field.
int date_stamp_form(const char* text);

// The record's fields by name, in record order, each with its place in the
// image and the values it takes: what a tool needs to show every field and
// to change one to a value of its kind (skyhost pilots).
enum class PilotFieldKind {
    fixed,      // not changed alone: the pilot number is the file's, the reserved bytes no one's
    text,       // at most `size` characters, no control bytes (0x00-0x1F, 0x7F)
    call_sign,  // call_sign_acceptable
    date,       // date_stamp_form
    number,     // signed 16-bit, min..max
    jet,        // an index of jet_catalog, min..max
    weapon,     // an index of weapon_catalog, min..max
    money,      // unsigned 32-bit
};
struct PilotField {
    const char* name;
    PilotFieldKind kind;
    size_t offset;  // in the 416-byte image
    size_t size;    // bytes: a text's width, 2 or 4 for a number
    int32_t min, max;
};
std::span<const PilotField> pilot_fields();
// The field of that name (exactly as the table spells it), or nullptr.
const PilotField* pilot_field(const char* name);
