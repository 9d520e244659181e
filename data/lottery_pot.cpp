// The shared lottery pot in LOTTERY.DAT. Every save of the game applies
// the refill rule; the pot never wraps past 65535.
#include "data/lottery_pot.h"

#include <cassert>

#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/platform_fs.h"

int read_pot_file(const char* path, uint16_t& pot) {
    unsigned char bytes[2] = {0, 0};
    if (fs_read_file(path, bytes, sizeof bytes) < 0) return 0;
    pot = get_u16(bytes);
    return 1;
}

int write_pot_file(const char* path, uint16_t pot) {
    assert(host_in_exclusive() && "LOTTERY.DAT written outside the section");
    unsigned char bytes[2];
    put_u16(bytes, pot);
    return fs_replace_file(path, bytes, sizeof bytes);
}

int load_lottery_pot() {
    char path[kPathSize];
    game_file_path("LOTTERY.DAT", path);
    if (read_pot_file(path, game.lottery_pot)) return 1;
    // Created under the section; another node may have created it since
    // the first look, and its pot is kept.
    int written = 1;
    host_begin_exclusive();
    if (!read_pot_file(path, game.lottery_pot)) {
        game.lottery_pot = static_cast<uint16_t>(game.config.pot_refill_amount);
        written = save_lottery_pot();
    }
    host_end_exclusive();
    host_idle(kYieldOnly);
    return written;
}

int save_lottery_pot() {
    uint16_t threshold = static_cast<uint16_t>(game.config.pot_refill_threshold);
    if (game.lottery_pot < threshold) {
        uint32_t refilled =
            game.lottery_pot +
            static_cast<uint32_t>(static_cast<uint16_t>(game.config.pot_refill_amount));
        game.lottery_pot = static_cast<uint16_t>(refilled > 65535 ? 65535 : refilled);
    }
    char path[kPathSize];
    game_file_path("LOTTERY.DAT", path);
    return write_pot_file(path, game.lottery_pot);
}
