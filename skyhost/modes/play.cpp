// skyhost play GAME_DIR: the caller at the local terminal, as the login
// user unless --user names another.
#include <langinfo.h>
#include <pwd.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/single.h"
#include "skyhost/modes/terminal.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

namespace {

std::string login_name() {
    struct passwd* pw = getpwuid(getuid());
    if (pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
    const char* user = getenv("USER");
    return user ? user : "";
}

// Asks on the terminal, in its normal mode, for a yes.
int ask_yes(const std::string& question) {
    if (!isatty(0)) return 0;
    fprintf(stderr, "%s [y/N] ", question.c_str());
    fflush(stderr);
    char line[64];
    if (fgets(line, sizeof line, stdin) == nullptr) return 0;
    return line[0] == 'y' || line[0] == 'Y';
}

// Offers to lay out a game directory that lacks USERS (or is missing).
int offer_game_dir(const std::string& path, bool create, std::string& err) {
    if (game_dir_ready(path)) return 1;
    if (!create && !ask_yes("The game directory " + path +
                            " has no USERS folder. Create it with the sample files?")) {
        err = "the game directory " + path + " has no USERS folder (skyhost init " + path +
              " lays one out)";
        return 0;
    }
    if (!game_dir_create(path, err)) return 0;
    fprintf(stderr, "skyhost: laid out the game directory %s\n", path.c_str());
    return 1;
}

// The character set of the local terminal: the locale's, unless the
// locale is not UTF-8 and the terminal itself shows UTF-8 when asked.
// `unsure`: neither the locale nor the terminal said UTF-8 and the terminal
// gave no answer, so code page 437 is a guess.
Charset terminal_charset(bool& unsure) {
    setlocale(LC_CTYPE, "");
    unsure = false;
    if (iequals(nl_langinfo(CODESET), "UTF-8")) return Charset::utf8;
    const char* term = getenv("TERM");
    int shows = -1;
    if (term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0)
        shows = terminal_shows_utf8(0, 1, 500);
    if (shows == 1) {
        log_line("the terminal shows UTF-8 although the locale's character set is %s",
                 nl_langinfo(CODESET));
        return Charset::utf8;
    }
    unsure = shows < 0;
    return Charset::cp437;
}

}  // namespace

int run_play(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert("user");
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {"create", "plain"}, a, err)) return fail(err);
    if (a.positional.size() != 1) return fail("usage: skyhost play GAME_DIR [--user NAME]");
    if (!offer_game_dir(a.positional[0], a.has("create"), err)) return fail(err);
    HostSetup h;
    if (!host_setup(a, a.positional[0], true, h, err)) return fail(err);

    SingleCaller c;
    bool unsure = false;
    if (!charset_option(a, Charset::cp437, c.charset, err)) return fail(err);
    if (!a.has("charset")) c.charset = terminal_charset(unsure);

    // The local user: the login name unless --user names another.
    std::string name = a.get("user", login_name());
    std::string problem = name_problem(name);
    if (!problem.empty()) return fail("user name \"" + name + "\": " + problem + " (use --user)");
    UserRecord u;
    if (!account_by_name(name, h, u, err)) return fail(err);

    c.user.name = u.handle.substr(0, kMaxNameLength);
    c.user.handle = u.handle.substr(0, kMaxNameLength);
    c.user.account = std::to_string(u.id);
    c.user.linefeed = 'Y';  // a raw terminal needs the LF
    c.user.graphics = a.has("plain") ? 0 : 1;
    c.address = "local terminal";
    c.user.way_in = WayIn::play;
    c.terminal_type = getenv("TERM") ? getenv("TERM") : "";
    c.on_line_hint = "; to play as someone else at the same time, add --user NAME";
    int code = run_single(h, c);
    if (unsure)
        fprintf(stderr,
                "skyhost: played in code page 437, as the locale is not UTF-8; if the box\n"
                "lines were missing, run with --charset utf8 or in a UTF-8 locale\n"
                "(LANG=C.UTF-8).\n");
    return code;
}

}  // namespace skyhost
