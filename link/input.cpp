// Line input with the words that leave the game from any prompt, the way
// back to the BBS, and the paged display of text files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/error_log.h"
#include "data/globals.h"
#include "link/helpers.h"
#include "link/platform_fs.h"
#include "link/terminal.h"

namespace {
// The last step of every way out of the door: the busy lock this door
// holds goes (after the write-back its duel's ending made, if any), the
// host hears type 4 or 5, and the program ends with exit code 0.
[[noreturn]] void leave_door(int16_t type) {
    release_held_lock();
    HostMessage msg{};
    msg.type = type;
    msg.node = node_number;
    host_send(host_channel, msg, 4);
    host_link_close();
    exit(0);
}

// Waits for the next line or end order in host_msg.
void wait_for_line() {
    host_msg.type = 0;
    while (host_msg.type != kMsgText && host_msg.type != kMsgEnd) {
        if (host_message_waiting(door_channel) > 0)
            host_receive(door_channel, host_msg, kMessageSize);
        else
            host_idle();
    }
}
}  // namespace

// Every way out saves the pilot, a new one too, except during an unfinished
// enlistment: current_pilot then holds no complete pilot, and nothing is
// written.
void door_input() {
    wait_for_line();
    if (host_msg.type == kMsgEnd) obey_end_order();
    if (same_word(host_msg.payload, "LOGOFF")) {
        if (!enlisting) save_pilot();
        leave_door(kMsgLogoff);
    }
    if (same_word(host_msg.payload, "GOODBYE")) {
        if (!enlisting && !save_pilot()) log_error("^3\rError on account update...");
        door_exit();
    }
    size_t n = strnlen(host_msg.payload, sizeof host_msg.payload - 1);
    memcpy(input_line, host_msg.payload, n);
    input_line[n] = '\0';
}

void obey_end_order() {
    if (!enlisting) save_pilot();
    door_exit();
}

void door_exit() {
    door_print("\r^2Returning you to the bbs.^0\r");
    host_pause(1);
    leave_door(kMsgReturnToBbs);
}

void show_text_file(const char* name) {
    char path[kPathSize];
    if (snprintf(path, sizeof path, "%s%s", game_dir, name) >= static_cast<int>(sizeof path)) {
        log_error("\r^3Path too long, %s%s.", game_dir, name);
        door_print("\r^3%s missing..", name);
        return;
    }
    FILE* f = fs_fopen(path, "rb");
    if (f == nullptr) {
        door_print("\r^3%s missing..", name);
        return;
    }
    char chunk[80];
    int counter = 1;
    while (fgets(chunk, sizeof chunk, f) != nullptr && !host_ending()) {
        if (counter++ > 23) {
            door_print("\r^3More...");
            door_input();
            counter = 0;
        }
        door_print("^3%s", chunk);
    }
    fclose(f);
}
