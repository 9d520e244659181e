// Start-up: the game directory, the handshake with the host, the session
// values, the node marker and the banner.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "data/game_state.h"
#include "link/helpers.h"
#include "link/terminal.h"
#include "session/session.h"

namespace {
constexpr int kHandshakeSeconds = 10;

// The last argument, with a '/' appended unless it ends in one; 0, with
// one line on standard error, when it is missing or too long.
int take_game_dir(int argc, char** argv) {
    if (argc < 2 || argv[argc - 1][0] == '\0') {
        fprintf(stderr, "skyraid: usage: skyraid GAME_DIR (the game directory)\n");
        return 0;
    }
    const char* dir = argv[argc - 1];
    size_t length = strlen(dir);
    if (length > static_cast<size_t>(kGameDirSize - 2)) {
        fprintf(stderr, "skyraid: the game directory %s is longer than %d characters\n", dir,
                kGameDirSize - 2);
        return 0;
    }
    snprintf(game.game_dir, sizeof game.game_dir, "%s%s", dir, dir[length - 1] == '/' ? "" : "/");
    return 1;
}

// Waits for the session start on channel 1; other messages are dropped.
// 0 when none comes within the time limit or the link ends first: the door
// then ends without a word.
int await_session_start() {
    door_link.input.type = 0;
    time_t started = time(nullptr);
    while (door_link.input.type != kMsgStart) {
        if (host_message_waiting(kStartChannel)) {
            host_receive(kStartChannel, door_link.input, 1000);
        } else if (!host_link_alive() || time(nullptr) - started > kHandshakeSeconds) {
            return 0;
        } else {
            host_idle(1000);  // the time limit is looked at once a second
        }
    }
    return 1;
}

void take_session_values() {
    SessionInfo info = session_info_from(door_link.input);
    door_link.door_channel = info.door_channel;
    door_link.host_channel = info.host_channel;
    door_link.node_number = info.node_number;
    door_link.user_table = info.user_table;
    door_link.node_table = info.node_table;
    door_link.node_count = info.node_count;
    // The host's pause unit for this door; an older host gives none, and
    // the unit of the tables file's header stays.
    start_pause_ms(info.pause_word, door_link.pause_ms);
    door_link.ansi = host_node_graphics(door_link.node_number);
    const unsigned char* user = host_user_entry(door_link.node_number);
    door_link.auto_linefeed = user != nullptr ? static_cast<char>(user[kLinefeedFlagOffset]) : 'N';
}

void seed_generator() {
    const char* seed = getenv("SKYRAID_SEED");
    if (seed != nullptr && *seed != '\0')
        seed_random(static_cast<uint32_t>(strtoul(seed, nullptr, 10)));
    else
        seed_random(static_cast<uint32_t>(time(nullptr)) & 0xFFFFu);
}

// The name goes in inside an exclusive section: the other doors and the
// hosts read it inside theirs, so that none sees part of it, whatever the
// processor's ordering of stores to the shared mapping.
void mark_node() {
    unsigned char* node = host_node_entry(door_link.node_number);
    if (node == nullptr) return;
    char* name = reinterpret_cast<char*>(node + kProgramNameOffset);
    host_begin_exclusive();
    memset(name, 0, kProgramNameSize);
    memcpy(name, "Sky-Raid", 8);
    host_end_exclusive();
}

void show_banner() {
    if (door_link.ansi) door_print("^1%s\r", screen_rule());
    door_print("^3    Sky-Raid Version %s online fighter game for Vantor BBs's....", "1.9");
    if (door_link.ansi)
        door_print("\r^1%s\r", screen_rule());
    else
        door_print("\r^2%s\r^0", "--------------------------------------------------------------");
}
}  // namespace

int session_start(int argc, char** argv) {
    const char* no_host =
        "skyraid: this is a door game; it runs under a node host such as skyhost\n";
    if (getenv("SKYHOST_LINK") == nullptr) {
        fputs(no_host, stderr);
        return 0;
    }
    if (!take_game_dir(argc, argv)) return 0;
    if (!host_link_open()) {
        fputs(no_host, stderr);
        return 0;
    }
    if (!await_session_start()) return 0;
    take_session_values();
    seed_generator();
    clear_screen();
    mark_node();
    show_banner();
    pilot_visit();
    return 0;
}

void pilot_visit() {
    if (pilot_arrival()) command_loop();
    leave_game();
}
