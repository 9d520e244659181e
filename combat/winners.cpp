// WINNERS: the hall of fame, HALLFAME.TXT under game_dir, a plain run of
// entries "^3<call sign> on <date stamp>^0\r", appended in the order of the
// victories by every node (inside an exclusive section) and never pruned.
// The final duel's winner is added here (combat/final_duel.cpp).
#include <cstdio>

#include "combat/combat.h"
#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"

namespace {
// "%sHALLFAME.TXT"; game_dir has at most 81 characters, so it always fits.
void hall_of_fame_path(char* path) {
    snprintf(path, kPathSize, "%sHALLFAME.TXT", game.game_dir);
}
}  // namespace

int cmd_winners() {
    show_winners();
    return 1;
}

void hall_of_fame_add() {
    char path[kPathSize];
    hall_of_fame_path(path);
    char call_sign[kCallSignWidth + 1];  // shown to every caller of WINNERS
    field_for_screen(game.current_pilot.call_sign, kCallSignWidth, call_sign);
    char entry[kCallSignWidth + 48];
    int length = snprintf(entry, sizeof entry, "^3%s on %s^0\r", call_sign, date_stamp());
    host_begin_exclusive();
    int written = fs_append_file(path, entry, static_cast<size_t>(length));
    host_end_exclusive();
    // A full disk must not pass for a recorded victory.
    if (!written) report_failure("\r^3Error updating winners list, please notify sysop.");
    host_idle(kYieldOnly);
}

// The list is shown in chunks of at most 79 characters, the way the file is
// read; the entries end in a carriage return alone, so a chunk may hold
// several entries and the carriage returns inside it break the lines.
void show_winners() {
    clear_screen();
    door_print("\r^3                                 Ace Of Ace's");
    door_print("\r                 Sky-Raid pilots that have destroyed the MIG 29!");
    door_print("\r^2                 ----------------------------------------------\r^0");
    char path[kPathSize];
    hall_of_fame_path(path);
    FILE* f = fs_fopen(path, "rb");
    if (f == nullptr) {
        door_print("\r\r^3                     There are no Ace Of Ace's as of yet!");
        return;
    }
    char chunk[80];
    while (fgets(chunk, sizeof chunk, f) != nullptr && !host_ending()) {
        if (feof(f))
            door_print("\r                 %s\r", chunk);
        else
            door_print("\r                 %s", chunk);
    }
    fclose(f);
}
