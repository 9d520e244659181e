// Account files: the caller's own account, and any account file read or
// written whole.
#include "data/account_file.h"

#include <sys/stat.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "data/busy_lock.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/platform_fs.h"

int account_number() {
    const unsigned char* user = host_user_entry(door_link.node_number);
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

int load_pilot() {
    int n = account_number();
    if (n < 0 || n > 32767) return 0;
    char path[kPathSize];
    if (!account_path(n, path)) return 0;
    if (!read_pilot_file(path, game.current_pilot)) return 0;
    const unsigned char* user = host_user_entry(door_link.node_number);
    char handle[kUserHandleSize + 1] = "";
    if (user != nullptr)
        field_text(reinterpret_cast<const char*>(user + kUserHandleOffset), kUserHandleSize - 1,
                   handle);
    if (!same_field(game.current_pilot.host_handle, kHostHandleWidth, handle)) return 0;
    // save_pilot writes to the file of the record's number: a damaged or
    // copied file holding another number would overwrite that pilot's
    // account. The record takes the number of the file it came from.
    if (game.current_pilot.pilot_number != n) {
        log_error("\r^3Error in account %s: pilot number %d, saved as %d.", path,
                  game.current_pilot.pilot_number, n);
        game.current_pilot.pilot_number = static_cast<int16_t>(n);
    }
    return 1;
}

int save_pilot() {
    assert(game.current_pilot.pilot_number >= 0 && "a pilot number no account file can have");
    char path[kPathSize];
    if (!account_path(game.current_pilot.pilot_number, path)) return 0;
    return write_pilot_file(path, game.current_pilot);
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
    for (int k = 0; k < door_link.node_count && !found; k++) {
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
