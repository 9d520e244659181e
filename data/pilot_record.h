// The pilot record, its account file, busy locks and the account scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr size_t kPilotRecordSize = 416;
constexpr size_t kPathSize = 100;  // every game path has at most 99 characters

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

void encode_pilot(const PilotRecord& rec, unsigned char* image);
// Decodes the first `length` bytes of an image over `rec`; fields beyond a
// short image keep what `rec` held.
void decode_pilot(const unsigned char* image, size_t length, PilotRecord& rec);

// The caller's account number from the host user entry (first digit run of
// the first 26 characters of account_text), as a plain int so that numbers
// outside 0..32767 can be refused.
int account_number();
// The same of any user entry (kHostUserEntrySize bytes): -1 when the
// number has more than 8 digits.
int account_number_of(const unsigned char* user_entry);

// Today as "%02d/%02d/%02d" of month, day and year - 1900.
const char* date_stamp();
// The same of the local date at `seconds` since 1970, in a buffer of its
// own that the next call overwrites.
const char* date_stamp_at(int64_t seconds);
// The local date at `seconds` since 1970: `year` - 1900, `month` 1-12,
// `day` 1-31. The seconds are 64-bit on every system, so that a 32-bit
// one reads the dates past January 2038 as a 64-bit one does.
void local_date(int64_t seconds, int& year, int& month, int& day);

// "%sUSERS/%.08d.ACC" (and .lok, .RPT) with game_dir; 1 when it fit in
// kPathSize, else 0 and a log line.
int account_path(int number, char* out);
int lock_path(int number, char* out);
int report_path(int number, char* out);
// The path of account `number`'s file as account_path gives it, for the
// log lines of save_pilot's callers: in a buffer of its own that the next
// call overwrites, and "" (nothing logged) when it does not fit.
const char* account_file(int number);

// The caller's pilot: load_pilot reads the account of the host user's
// account number into current_pilot, 1 when it is there and its host
// handle is the user's; save_pilot writes current_pilot to the file of its
// pilot number, 1 when written (the path for a log line: account_file).
int load_pilot();
int save_pilot();
int file_exists(const char* path);

// Busy locks. A duel holds its opponent's lock, the file USERS/%.08d.lok,
// for the whole fight: the door that creates it keeps it open with an
// open-file-description lock on it (F_OFD_SETLK), which the kernel drops
// when the door ends in any way. So a lock file that nobody holds is the
// left-over of a door that died in a duel, and a lock that is held is a
// live duel. A door holds at most one lock.

// Creates and holds the busy lock of `number` inside an exclusive section.
// 1 when this door now holds it; 0 when a lock file of that pilot exists
// already (live or left over), when this door holds a lock already, or
// when the lock cannot be made (logged).
int lock_pilot(int16_t number);
// 1 while this door holds the busy lock of `number` and that lock is still
// the file of the lock's name (nobody removed it meanwhile).
int holds_lock(int16_t number);
// Removes the busy lock of `number` that this door holds; 1 when it was
// removed, 0 when this door holds none of that pilot or it was gone.
int unlock_pilot(int16_t number);
// Removes whatever busy lock this door holds: every way out of the door
// calls it.
void release_held_lock();
// The arrival of `number`, inside an exclusive section: 1 when a duel on
// another node holds that pilot's busy lock; a lock file that no door
// holds (or that is no lock at all) is removed, and the result is 0.
int pilot_held_in_duel(int16_t number);

// Reads an account file image into `rec` (at most 416 bytes); 1 when the
// file could be opened and read. No exclusive section: a read sees one
// whole record; a caller that writes the record back takes one around the
// read and the write.
int read_pilot_file(const char* path, PilotRecord& rec);
// 1 when the file at `path` holds a whole record (416 bytes or more). A
// shorter file is a damaged account: what it lacks reads as the fields of
// the record it was read into (empty for the scans and the duel), so
// writing it back would put a made-up pilot over it. The duel and the
// robbery touch whole records only.
int whole_record(const char* path);
// Replaces an account file with `rec` through a temporary file and a
// rename, so that a crash leaves the old record or the new one. 1 on
// success, 0 when the file could not be written (the old file stays whole).
int write_pilot_file(const char* path, const PilotRecord& rec);
// write_pilot_file inside an exclusive section: the write-back of another
// pilot's account (duel, robbery).
int write_back_pilot(const char* path, const PilotRecord& rec);
// The duel's write-back of its opponent: inside one exclusive section, and
// only while this door still holds the opponent's busy lock (`number`). 0,
// writing nothing, when it does not.
int write_back_held(const char* path, int16_t number, const PilotRecord& rec);

// The pilot number an account file's name gives ("00000007.ACC" is 7),
// -1 when the name is not of that form or the number is not a pilot's.
int account_file_number(const char* path);

// 1 when the pilot's host user is on some node other than `skip_node`
// whose program_name is the game's marker.
int pilot_in_game(const PilotRecord& rec, int skip_node);

// 1 when the game directory holds at least one account file; otherwise
// logs the search pattern and returns 0.
int account_files_exist();

// The account scan: visits every "USERS/*.ACC" of game_dir in directory
// order, each read into other_pilot. The reads take no exclusive section:
// every account is replaced whole by a rename, so a read sees the old
// record or the new one. A visit that writes the account back (the
// robbery) asks for visit_in_section, and then the read, the checks and
// the write-back lie in one section, ordered against every other
// read-modify-write of the account.
enum class ScanFailure {
    retry_then_skip,  // log with the path, try again (5 tries in all), then pass over
    skip,             // log with the path, go on with the next file
    end,              // log with `fail_name`, end the scan
};
struct ScanRule {
    ScanFailure on_failure;
    int idle_after_read;       // host_idle after every good read (after the visit, with the next)
    const char* fail_name;     // for ScanFailure::end: the typed call sign
    int visit_in_section = 0;  // the read and the visit run inside one exclusive section
};
// `visit` gets the path of the file just read into other_pilot and returns
// 1 to go on or 0 to stop. A record read from a file named for a pilot
// number carries that number, whatever the record itself says. Returns 0
// when no account file matched (logged) or the scan ended on a failure; 1
// when it ran through or was stopped.
int account_scan(const ScanRule& rule, const std::function<int(const char* path)>& visit);
