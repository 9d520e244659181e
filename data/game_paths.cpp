// The paths of the game's files under game_dir.
#include "data/game_paths.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "data/error_log.h"
#include "data/game_state.h"

namespace {
// The precision pads the digits with zeros, so pilot 7 gives 00000007.ACC. account_path and
// account_file share this format, so a logged name matches the file used.
constexpr const char* kAccountFormat = "%sUSERS/%.08d.ACC";

int format_path(char* out, const char* format, int number) {
    int n = snprintf(out, kPathSize, format, game.game_dir, number);
    // snprintf returns the length it needed, so 100 or more means the path was cut. Emptying `out`
    // keeps a cut path from naming some other file.
    if (n < 0 || n >= static_cast<int>(kPathSize)) {
        out[0] = '\0';
        log_error("\r^3Path too long for account %d in %s.", number, game.game_dir);
        return 0;
    }
    return 1;
}
}  // namespace

int account_path(int number, char* out) {
    return format_path(out, kAccountFormat, number);
}

int lock_path(int number, char* out) {
    return format_path(out, "%sUSERS/%.08d.lok", number);
}

int report_path(int number, char* out) {
    return format_path(out, "%sUSERS/%.08d.RPT", number);
}

// Two calls within one log line would both show the later number.
const char* account_file(int number) {
    static char path[kPathSize];
    int n = snprintf(path, sizeof path, kAccountFormat, game.game_dir, number);
    if (n < 0 || n >= static_cast<int>(sizeof path)) path[0] = '\0';
    return path;
}

int game_file_path(const char* name, char* out) {
    int n = snprintf(out, kPathSize, "%s%s", game.game_dir, name);
    if (n >= 0 && n < static_cast<int>(kPathSize)) return 1;
    out[0] = '\0';
    return 0;
}

// Needs no length check: 81 characters of game_dir and 11 of pattern make 92.
void accounts_pattern(char* out) {
    snprintf(out, kPathSize, "%sUSERS/*.ACC", game.game_dir);
}

int account_file_number(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    // The length test comes first, so that name + 8 and the eight digits read below lie inside the
    // string.
    if (strlen(name) != 12 || strcasecmp(name + 8, ".ACC") != 0) return -1;
    int number = 0;
    for (int i = 0; i < 8; i++) {
        if (name[i] < '0' || name[i] > '9') return -1;
        number = number * 10 + (name[i] - '0');
    }
    // Eight digits cannot overflow the int; 00032768.ACC gives -1.
    return number <= 32767 ? number : -1;
}
