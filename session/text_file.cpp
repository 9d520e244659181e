// Text files of the game directory shown page by page (CHANGES.TXT, the
// overnight report, INSTRUCT.TXT).
#include <cstdio>

#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/platform_fs.h"
#include "link/terminal.h"
#include "session/session.h"

int show_text_file(const char* name) {
    char path[kPathSize];
    // snprintf returns the length it needed, so a result of the buffer's size or more means the
    // path was cut and must not be opened.
    if (snprintf(path, sizeof path, "%s%s", game.game_dir, name) >= static_cast<int>(sizeof path)) {
        log_error("\r^3Path too long, %s%s.", game.game_dir, name);
        door_print("\r^3%s missing..", name);
        return 1;
    }
    FILE* f = fs_fopen(path, "rb");
    if (f == nullptr) {
        door_print("\r^3%s missing..", name);
        return 1;
    }
    // Pages are counted in chunks of at most 79 characters, not in lines: a line of 200 counts as
    // three.
    char chunk[80];
    int counter = 1;
    int stays = 1;
    while (fgets(chunk, sizeof chunk, f) != nullptr && !host_ending()) {
        // The first prompt comes before chunk 24, the next before chunk 49, as the count restarts
        // at 0.
        if (counter++ > 23) {
            door_print("\r^3More...");
            stays = door_input();
            if (!stays) break;
            counter = 0;
        }
        door_print("^3%s", chunk);
    }
    fclose(f);
    return stays;
}
