// skyhost, the node host of Sky-Raid: runs the door `skyraid` for callers.
#include <cstdio>
#include <cstring>
#include <string>

#include "skyhost/modes/modes.h"

namespace {

// Printed for a help request, a missing mode and an unknown one. It is kept by hand apart from
// kModes, so a new mode needs an entry in both.
const char* kUsage =
    "usage: skyhost MODE ...\n"
    "  skyhost play GAME_DIR [--user NAME] [--create] [--plain]\n"
    "  skyhost stdio GAME_DIR --user NAME --handle HANDLE --account N [--node K]\n"
    "               [--bbs TAG] [--ansi|--plain] [--linefeed]\n"
    "  skyhost door32 DROPFILE GAME_DIR [--stdio|--socket FD|--connect HOST:PORT\n"
    "               [--telnet]] [--node N] [--bbs TAG]\n"
    "  skyhost serve GAME_DIR [--listen ADDRESS:PORT] [--ssh ADDRESS:PORT]\n"
    "               [--ssh-new-user NAME] [--rlogin ADDRESS:PORT [--reserve N]]\n"
    "               [--nodes N] [--per-minute N]\n"
    "               [--login-time DURATION] [--per-source N] [--max-logins N]\n"
    "               [--netblock V4[:V6]] [--penalty-max DURATION] [--allow LIST]\n"
    "               [--signups-per-source N] [--signups-per-hour N]\n"
    "               [--web ADDRESS:PORT [--web-origin LIST] [--web-proxy LIST]\n"
    "               [--web-root DIR]] [--metrics ADDRESS:PORT]\n"
    "  skyhost users GAME_DIR list|add NAME|rename NAME NEW|passwd NAME|remove NAME\n"
    "               [--tables PATH] [--password-stdin] [--no-password]\n"
    "  skyhost users GAME_DIR prune --unplayed DAYS\n"
    "  skyhost users GAME_DIR key add NAME [FILE] | key list NAME\n"
    "               | key remove NAME [FILE|FINGERPRINT|NUMBER]\n"
    "  skyhost bbs GAME_DIR add TAG --from ADDRESS[/PREFIX] [--from ...] [--nodes N]\n"
    "               [--accounts N] [--accounts-per-hour N] [--secret-stdin]\n"
    "               | list | remove TAG\n"
    "  skyhost init GAME_DIR [--nodes N]\n"
    "  skyhost scores GAME_DIR [--tag TAG] [--ansi FILE] [--ascii FILE]\n"
    "  skyhost pilots GAME_DIR list | show N | set N FIELD=VALUE ... | remove N\n"
    "               [--tables PATH] [--log FILE]\n"
    "  skyhost backup GAME_DIR DEST [--tables PATH]\n"
    "  skyhost who GAME_DIR [--json] [--tables PATH]\n"
    "options of every mode that runs the game:\n"
    "  --charset utf8|cp437|ascii  --tables PATH  --door PROGRAM  --log FILE\n"
    "  --idle DURATION (default 10m, 0 for none)  --pause-ms N\n"
    "see skyhost(1)\n";

// The function gets the whole command line, program name and mode word included, so a mode's own
// arguments start at index 2, where run_backup starts parsing.
struct Mode {
    const char* word;
    int (*run)(int argc, char** argv);
};

// The first word of the command line, and the mode it runs.
const Mode kModes[] = {
    {"play", skyhost::run_play},      // modes/play.cpp
    {"stdio", skyhost::run_stdio},    // modes/stdio.cpp
    {"door32", skyhost::run_door32},  // modes/door32.cpp
    {"init", skyhost::run_init},      // modes/init.cpp
    {"serve", skyhost::run_serve},    // modes/serve.cpp
    {"users", skyhost::run_users},    // modes/users.cpp
    {"bbs", skyhost::run_bbs},        // modes/bbs.cpp
    {"scores", skyhost::run_scores},  // modes/scores.cpp
    {"pilots", skyhost::run_pilots},  // modes/pilots.cpp
    {"backup", skyhost::run_backup},  // modes/backup.cpp
    {"who", skyhost::run_who},        // modes/who.cpp
};

}  // namespace

// Help and --version are answered before the table is searched, so a mode with one of those words
// would never be reached. Otherwise the mode's result becomes the exit status.
int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is compared only when there is one.
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        strcmp(argv[1], "help") == 0) {
        // Help that was asked for goes to standard output with status 0, ready for a pager; a
        // missing mode is an error, with the same text on standard error and status 1.
        fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    // As a std::string, so that == below compares the text and not the pointers.
    std::string mode = argv[1];
    if (mode == "--version") {
        printf("skyhost 1.9\n");
        return 0;
    }
    // The match is exact and minds case: "serve" runs, "Serve" or "serv" falls through to the
    // error.
    for (const Mode& m : kModes)
        if (mode == m.word) return m.run(argc, argv);
    // The message names the rejected word before the usage, as the long text alone would not show
    // what was wrong.
    fprintf(stderr, "skyhost: unknown mode %s\n%s", mode.c_str(), kUsage);
    return 1;
}
