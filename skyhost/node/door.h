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

// Starts `skyraid GAME_DIR` (spec.program) in spec.work_dir, in a session
// of its own, with a clean signal mask, standard input and output on
// /dev/null, standard error to spec.stderr_fd, and the link as descriptor 3
// (SKYHOST_LINK, SKYHOST_TABLES in its environment). Needs a `door` that
// holds no process. 1 with `door` filled (pidfd -1 on a kernel without
// pidfds); else `err` says why and `door` is untouched. Forks without
// copying the host's memory map (posix_spawn); does not wait.
int door_start(const DoorSpec& spec, DoorProcess& door, std::string& err);
// Collects the ended door's status: exit code, or 128 + signal; -1 when
// there is no process (or it cannot be waited for). Waits for the door to
// end: call it once the pidfd is readable, or after door_kill.
int door_reap(DoorProcess& door);
// Sends the door SIGKILL; nothing once it is reaped.
void door_kill(DoorProcess& door);
// Closes the host's end of the link and the pidfd.
void door_close(DoorProcess& door);

// The door program to use when none is named: skyraid beside this program,
// then in the build tree's apps folder, then on the PATH ("skyraid" when it
// is found nowhere). Looks at the file system only.
std::string default_door_program();

}  // namespace skyhost
