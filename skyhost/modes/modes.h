// The modes of skyhost, one file each: the ways into a node session, play
// (the local terminal, play.cpp), stdio (standard input and output, for BBS
// software and scripts, stdio.cpp), door32 (started by BBS software with a
// drop file, door32.cpp) and serve (the host's own server, serve.cpp), and
// the sysop's commands users (users.cpp), bbs (bbs.cpp), init (init.cpp),
// scores (scores.cpp, the score bulletins), pilots (pilots.cpp, the
// editor over the account files), backup (backup.cpp) and who (who.cpp,
// who is on line); main.cpp
// picks one by the first word of the command line. Below: what they share.
#pragma once

#include <string>

#include "skyhost/modes/gamedir.h"
#include "skyhost/modes/options.h"
#include "skyhost/net/web_scores.h"
#include "skyhost/node/charset.h"
#include "skyhost/node/door.h"
#include "skyhost/node/tables.h"
#include "skyhost/registry/accounts.h"
#include "skyhost/registry/registry.h"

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

// Reads a line from standard input; without echo (and with `prompt`)
// when it is a terminal. 0 when there was nothing to read.
int read_secret(const char* prompt, std::string& out);
// The account of play's local user: the registry's user of that name, made
// without a password on first use; the login is recorded. 1 on success;
// else `err` says why.
int account_by_name(const std::string& name, const HostSetup& h, UserRecord& u, std::string& err);
// The account of a caller a BBS names (door32's drop file, stdio's
// command line): the registry's number for that BBS, record and name
// (registry/accounts.h); the login is recorded. 1 on success; else `err`
// says why.
int account_of_bbs_caller(const BbsCaller& caller, const HostSetup& h, UserRecord& u,
                          std::string& err);
// --bbs TAG: the BBS whose callers a drop file or stdio's command line
// names (kDefaultBbs without it). 0 on a bad tag.
int bbs_option(const Args& args, BbsCaller& caller, std::string& err);

// --charset when given, else `fallback`. 0 on a bad value.
int charset_option(const Args& args, Charset fallback, Charset& out, std::string& err);

// The roster of `game` for the web front door's scoreboard, read as
// skyhost scores reads it (scores.cpp). Sets up this process's state of the
// game's data/ once, for the reader alone: call it before the web thread
// starts, which is then the only thread to use that state. 0 when the
// directory cannot be opened (`err` says why).
int web_scores_reader(const GameDir& game, ScoresReader& reader, std::string& err);

// The modes: argv[1] is the mode's word, argv[2..] its arguments. Each
// returns the program's exit code.
int run_play(int argc, char** argv);
int run_stdio(int argc, char** argv);
int run_door32(int argc, char** argv);
int run_serve(int argc, char** argv);
int run_users(int argc, char** argv);
int run_bbs(int argc, char** argv);
int run_init(int argc, char** argv);
int run_scores(int argc, char** argv);
int run_pilots(int argc, char** argv);
int run_backup(int argc, char** argv);
int run_who(int argc, char** argv);

}  // namespace skyhost
