// The ways into a node session: play (the local terminal), stdio (standard
// input and output, for BBS software and scripts), door32 (started by BBS
// software with a drop file), serve (the host's own telnet server), and
// the sysop's commands init and users.
#pragma once

#include <string>

#include "skyhost/modes/gamedir.h"
#include "skyhost/modes/options.h"
#include "skyhost/node/charset.h"
#include "skyhost/node/door.h"
#include "skyhost/node/tables.h"

namespace skyhost {

// What every mode that runs doors sets up first.
struct HostSetup {
    GameDir game;
    Tables tables;
    DoorSpec door;
    int64_t idle_ms = 10 * 60000;
};

// The options every door-running mode takes.
extern const std::set<std::string> kCommonValueOptions;

// Resolves the game directory, opens the log and the tables file. A caller
// on this process's terminal keeps log lines off that terminal (they go to
// skyhost.log beside the tables file unless --log says otherwise).
int host_setup(const Args& args, const std::string& game_path, bool caller_on_terminal,
               HostSetup& h, std::string& err);
// Prints "skyhost: ERR" on standard error; returns the exit code 1.
int fail(const std::string& err);

// --charset when given, else `fallback`. 0 on a bad value.
int charset_option(const Args& args, Charset fallback, Charset& out, std::string& err);

int run_play(int argc, char** argv);
int run_stdio(int argc, char** argv);
int run_door32(int argc, char** argv);
int run_serve(int argc, char** argv);
int run_users(int argc, char** argv);
int run_init(int argc, char** argv);

}  // namespace skyhost
