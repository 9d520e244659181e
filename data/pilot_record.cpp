// The pilot record and its files: the 416-byte image, the caller's own
// account, busy locks and the account scan.
#include "data/pilot_record.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "data/error_log.h"
#include "data/globals.h"
#include "link/helpers.h"
#include "link/platform_fs.h"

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

// The one busy lock this door may hold: the duel's opponent.
struct HeldLock {
    int16_t number = 0;
    int fd = -1;
    std::string path;  // the lock file's real name
};
HeldLock held;

// An open-file-description lock on the whole file, without waiting: 1 when
// taken, 0 (errno EAGAIN or EACCES) when another door holds it.
int take_file_lock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// 1 when `path` still names the open file `fd`.
int names_file(const std::string& path, int fd) {
    struct stat named, open_file;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &open_file) == 0 &&
           named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

constexpr const char* kAccountFormat = "%sUSERS/%.08d.ACC";

int format_path(char* out, const char* format, int number) {
    int n = snprintf(out, kPathSize, format, game_dir, number);
    if (n < 0 || n >= static_cast<int>(kPathSize)) {
        out[0] = '\0';
        log_error("\r^3Path too long for account %d in %s.", number, game_dir);
        return 0;
    }
    return 1;
}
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

int account_number() {
    const unsigned char* user = host_user_entry(node_number);
    if (user == nullptr) return 0;
    return account_number_of(user);
}

int account_number_of(const unsigned char* user) {
    const char* text = reinterpret_cast<const char*>(user + kAccountTextOffset);
    size_t length = strnlen(text, 26);
    size_t i = 0;
    while (i < length && !(text[i] >= '0' && text[i] <= '9'))
        i++;
    long value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > 99999999) return -1;  // more than an 8-digit file name can hold
    }
    return static_cast<int>(value);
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

int account_path(int number, char* out) {
    return format_path(out, kAccountFormat, number);
}
const char* account_file(int number) {
    static char path[kPathSize];
    int n = snprintf(path, sizeof path, kAccountFormat, game_dir, number);
    if (n < 0 || n >= static_cast<int>(sizeof path)) path[0] = '\0';
    return path;
}
int lock_path(int number, char* out) {
    return format_path(out, "%sUSERS/%.08d.lok", number);
}
int report_path(int number, char* out) {
    return format_path(out, "%sUSERS/%.08d.RPT", number);
}

int read_pilot_file(const char* path, PilotRecord& rec) {
    unsigned char image[kPilotRecordSize];
    long n = fs_read_file(path, image, sizeof image);
    if (n < 0) return 0;
    decode_pilot(image, static_cast<size_t>(n), rec);
    return 1;
}

int whole_record(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && st.st_size >= static_cast<off_t>(kPilotRecordSize);
}

int write_pilot_file(const char* path, const PilotRecord& rec) {
    unsigned char image[kPilotRecordSize];
    encode_pilot(rec, image);
    return fs_replace_file(path, image, sizeof image);
}

int write_back_pilot(const char* path, const PilotRecord& rec) {
    host_begin_exclusive();
    int ok = write_pilot_file(path, rec);
    host_end_exclusive();
    return ok;
}

int write_back_held(const char* path, int16_t number, const PilotRecord& rec) {
    host_begin_exclusive();
    int ok = holds_lock(number) && write_pilot_file(path, rec);
    host_end_exclusive();
    return ok;
}

int account_file_number(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (strlen(name) != 12 || strcasecmp(name + 8, ".ACC") != 0) return -1;
    int number = 0;
    for (int i = 0; i < 8; i++) {
        if (name[i] < '0' || name[i] > '9') return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number <= 32767 ? number : -1;
}

int load_pilot() {
    int n = account_number();
    if (n < 0 || n > 32767) return 0;
    char path[kPathSize];
    if (!account_path(n, path)) return 0;
    if (!read_pilot_file(path, current_pilot)) return 0;
    const unsigned char* user = host_user_entry(node_number);
    char handle[kUserHandleSize + 1] = "";
    if (user != nullptr)
        field_text(reinterpret_cast<const char*>(user + kUserHandleOffset), kUserHandleSize - 1,
                   handle);
    if (!same_field(current_pilot.host_handle, kHostHandleWidth, handle)) return 0;
    // save_pilot writes to the file of the record's number: a damaged or
    // copied file holding another number would overwrite that pilot's
    // account. The record takes the number of the file it came from.
    if (current_pilot.pilot_number != n) {
        log_error("\r^3Error in account %s: pilot number %d, saved as %d.", path,
                  current_pilot.pilot_number, n);
        current_pilot.pilot_number = static_cast<int16_t>(n);
    }
    return 1;
}

int save_pilot() {
    char path[kPathSize];
    if (!account_path(current_pilot.pilot_number, path)) return 0;
    return write_pilot_file(path, current_pilot);
}

int lock_pilot(int16_t number) {
    char path[kPathSize];
    host_begin_exclusive();
    if (held.fd >= 0 || !lock_path(number, path)) {
        host_end_exclusive();
        host_idle();
        return 0;
    }
    // The existence test and the creation are one step even for a process
    // that does not take the section.
    int fd = fs_open(path, O_RDWR | O_CREAT | O_EXCL);
    int created = 0;
    if (fd >= 0) {
        // A file system without these locks (EINVAL, ENOLCK) still gets a
        // lock file, as bare as it always was: duels go on there, and the
        // owner's arrival takes every such file for a left-over.
        created = write(fd, "1111111", 7) == 7 &&
                  (take_file_lock(fd) || errno == EINVAL || errno == ENOLCK);
        if (created) {
            held = HeldLock{number, fd, fs_resolve(path)};
        } else {
            close(fd);
            fs_unlink(path);
            log_error("\r^3Error creating lock %s.", path);
        }
    } else if (errno != EEXIST) {
        log_error("\r^3Error creating lock %s.", path);
    }
    host_end_exclusive();
    host_idle();
    return created;
}

int holds_lock(int16_t number) {
    return held.fd >= 0 && held.number == number && names_file(held.path, held.fd);
}

int unlock_pilot(int16_t number) {
    if (held.fd < 0 || held.number != number) return 0;
    // Removed while still held, so that no other door can take it for a
    // left-over in between.
    int removed = names_file(held.path, held.fd) && unlink(held.path.c_str()) == 0;
    close(held.fd);
    held = HeldLock{};
    return removed;
}

void release_held_lock() {
    if (held.fd >= 0) unlock_pilot(held.number);
}

int pilot_held_in_duel(int16_t number) {
    char path[kPathSize];
    if (!lock_path(number, path)) return 0;
    host_begin_exclusive();
    int live = 0;
    int fd = fs_open(path, O_RDWR);
    if (fd >= 0) {
        live = !take_file_lock(fd) && (errno == EAGAIN || errno == EACCES);
        if (!live) {
            // Nobody holds it: a duel's door died (or the file system has no
            // such locks, and every lock is a bare file). Removed only if
            // the name is still this file.
            std::string real = fs_resolve(path);
            if (names_file(real, fd)) unlink(real.c_str());
        }
        close(fd);
    } else if (errno != ENOENT) {
        fs_unlink(path);  // no lock a duel could hold (not a regular file)
    }
    host_end_exclusive();
    return live;
}

int file_exists(const char* path) {
    FILE* f = fs_fopen(path, "rb");
    if (f == nullptr) return 0;
    fclose(f);
    return 1;
}

// The entries of other nodes change while this door reads them (a host
// putting a caller on a node, a door marking its node): the look is one
// exclusive section, the section those writers take, so that no entry is
// seen half written.
int pilot_in_game(const PilotRecord& rec, int skip_node) {
    char name[kHostNameWidth + 1];
    field_text(rec.host_name, kHostNameWidth, name);
    int found = 0;
    host_begin_exclusive();
    for (int k = 0; k < node_count && !found; k++) {
        if (k == skip_node) continue;
        const unsigned char* user = host_user_entry(k);
        const unsigned char* node = host_node_entry(k);
        if (user == nullptr || node == nullptr) continue;
        if (!same_field(reinterpret_cast<const char*>(user + kUserNameOffset), kUserNameSize, name))
            continue;
        found = same_field(reinterpret_cast<const char*>(node + kProgramNameOffset),
                           kProgramNameSize, "Sky-Raid");
    }
    host_end_exclusive();
    return found;
}

int account_files_exist() {
    char pattern[kPathSize];
    snprintf(pattern, sizeof pattern, "%sUSERS/*.ACC", game_dir);
    if (fs_any_file(pattern)) return 1;
    log_error("\r^3Error locating account files, %s.", pattern);
    return 0;
}

namespace {
// Reads the account file `name` of the open USERS directory into `rec`, an
// empty record first, so that a short file is never completed with the
// previous account's bytes; 1 when the file could be opened and read.
int read_account_at(int users_fd, const char* name, PilotRecord& rec) {
    unsigned char image[kPilotRecordSize];
    rec = PilotRecord{};
    long n = fs_read_at(users_fd, name, image, sizeof image);
    if (n < 0) return 0;
    decode_pilot(image, static_cast<size_t>(n), rec);
    return 1;
}

// One account of the scan into other_pilot, tried again as the failure
// rule says: 1 read (inside the section when the visit runs in one), 0
// passed over, -1 when the scan ends.
int scan_read(int users_fd, const char* name, const char* path, const ScanRule& rule) {
    for (int tries = 1;; tries++) {
        if (rule.visit_in_section) host_begin_exclusive();
        if (read_account_at(users_fd, name, other_pilot)) return 1;
        if (rule.visit_in_section) host_end_exclusive();
        host_idle();
        if (rule.on_failure == ScanFailure::end) {
            log_error("\r^3Unable to read %s's account.", rule.fail_name);
            return -1;
        }
        log_error("\r^3Error reading account, %s.", path);
        if (rule.on_failure == ScanFailure::skip || tries >= 5) return 0;
    }
}

int scan_files(int users_fd, const std::vector<std::string>& names, const ScanRule& rule,
               const std::function<int(const char* path)>& visit) {
    char path[kPathSize];
    int prefix = snprintf(path, sizeof path, "%sUSERS/", game_dir);
    for (const std::string& name : names) {
        if (prefix < 0 || static_cast<size_t>(prefix) + name.size() >= sizeof path) {
            log_error("\r^3Path too long, %sUSERS/%s.", game_dir, name.c_str());
            continue;
        }
        memcpy(path + prefix, name.c_str(), name.size() + 1);
        int read = scan_read(users_fd, name.c_str(), path, rule);
        if (read < 0) return 0;
        if (read == 0) continue;
        int number = account_file_number(path);
        if (number >= 0) other_pilot.pilot_number = static_cast<int16_t>(number);
        if (rule.visit_in_section) {
            int go_on = visit(path);
            host_end_exclusive();
            if (rule.idle_after_read) host_idle();
            if (!go_on) return 1;
            continue;
        }
        if (rule.idle_after_read) host_idle();
        if (!visit(path)) return 1;
    }
    return 1;
}
}  // namespace

int account_scan(const ScanRule& rule, const std::function<int(const char* path)>& visit) {
    char pattern[kPathSize];
    snprintf(pattern, sizeof pattern, "%sUSERS/*.ACC", game_dir);
    std::vector<std::string> names;
    int users_fd = fs_open_search(pattern, names);
    if (users_fd < 0 || names.empty()) {
        if (users_fd >= 0) close(users_fd);
        log_error("\r^3Error locating account files, %s.", pattern);
        return 0;
    }
    int result = scan_files(users_fd, names, rule, visit);
    close(users_fd);
    return result;
}
