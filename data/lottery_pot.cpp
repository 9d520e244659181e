// The shared lottery pot in LOTTERY.DAT. Every save applies the refill
// rule; the pot never wraps past 65535.
#include "data/lottery_pot.h"

#include <cstdio>

#include "data/globals.h"
#include "link/platform_fs.h"

namespace {
void pot_path(char* out) {
    snprintf(out, kPathSize, "%sLOTTERY.DAT", game_dir);
}

// 1 with the pot read from the file; a file shorter than two bytes counts
// its missing bytes as 0.
int read_pot(const char* path) {
    FILE* f = fs_fopen(path, "rb");
    if (f == nullptr) return 0;
    unsigned char bytes[2] = {0, 0};
    if (fread(bytes, 1, 2, f) < 2) bytes[1] = 0;
    fclose(f);
    lottery_pot = get_u16(bytes);
    return 1;
}
}  // namespace

int load_lottery_pot() {
    char path[kPathSize];
    pot_path(path);
    if (read_pot(path)) return 1;
    // Created under the section; another node may have created it since
    // the first look, and its pot is kept.
    int written = 1;
    host_begin_exclusive();
    if (!read_pot(path)) {
        lottery_pot = static_cast<uint16_t>(config.pot_refill_amount);
        written = save_lottery_pot();
    }
    host_end_exclusive();
    host_idle();
    return written;
}

int save_lottery_pot() {
    uint16_t threshold = static_cast<uint16_t>(config.pot_refill_threshold);
    if (lottery_pot < threshold) {
        uint32_t refilled =
            lottery_pot + static_cast<uint32_t>(static_cast<uint16_t>(config.pot_refill_amount));
        lottery_pot = static_cast<uint16_t>(refilled > 65535 ? 65535 : refilled);
    }
    char path[kPathSize];
    pot_path(path);
    unsigned char bytes[2];
    put_u16(bytes, lottery_pot);
    return fs_replace_file(path, bytes, sizeof bytes);
}
