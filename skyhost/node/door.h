// Starting the door: `skyraid GAME_DIR` in the game directory, with the
// link (one end of an AF_UNIX SOCK_SEQPACKET socket pair) as its only
// descriptor besides standard input, output and error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "link/link_format.h"

namespace skyhost {

struct DoorSpec {
    std::string program;                        // path of the door program
    std::string game_dir;                       // its last argument
    std::string work_dir;                       // its working directory
    std::string tables_path;                    // SKYHOST_TABLES
    int stderr_fd = 2;                          // where the door's standard error goes
    uint32_t pause_ms = kTablesDefaultPauseMs;  // its host_pause unit, in its session start
};

struct DoorProcess {
    pid_t pid = -1;
    int pidfd = -1;    // readable when the door has ended
    int link_fd = -1;  // the host's end of the link, non-blocking
};

// 1 when the door was started; else `err` says why.
int door_start(const DoorSpec& spec, DoorProcess& door, std::string& err);
// Collects the ended door's status: exit code, or 128 + signal.
int door_reap(DoorProcess& door);
void door_kill(DoorProcess& door);
void door_close(DoorProcess& door);

// The door program to use when none is named: skyraid beside this program,
// then in the build tree's apps folder, then on the PATH.
std::string default_door_program();

}  // namespace skyhost
