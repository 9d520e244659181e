// play, stdio and door32: one caller, one node session, then the host ends.
#include "skyhost/modes/modes.h"

#include <langinfo.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/dropfile.h"
#include "skyhost/modes/terminal.h"
#include "skyhost/node/session.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

const std::set<std::string> kCommonValueOptions = {"tables", "door",     "log",
                                                   "idle",   "pause-ms", "charset"};

int fail(const std::string& err) {
    fprintf(stderr, "skyhost: %s\n", err.c_str());
    return 1;
}

namespace {

// The caller of a single-session mode.
struct SingleCaller {
    CallerKind kind = CallerKind::stream;
    int in_fd = 0;
    int out_fd = 1;
    NodeUser user;
    Charset charset = Charset::cp437;
    int wanted_node = -1;
    int64_t minutes_left = 0;  // 0: no time limit
    std::string address;
    std::string on_line_hint;   // added to "NAME is already on node N"
    std::string terminal_type;  // TERM of the local terminal
};

// Turns Nagle off on a TCP socket, so that a key's echo goes out at once;
// anything that is not one is left alone.
void no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Signals the host turns into events of the loop; the door gets none of
// them (it is in a session of its own and has its mask cleared).
int block_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int run_single(HostSetup& h, SingleCaller& c) {
    int sig_fd = block_signals();
    tables_sweep(h.tables);
    NodeClaim claim;
    std::string err;
    int on_node = -1;
    ClaimResult claimed = node_claim_user(h.tables, c.wanted_node, 1, c.user, claim, on_node, err);
    if (claimed != ClaimResult::claimed) {
        log_line("refused %s: %s", c.user.name.c_str(), err.c_str());
        return fail(claimed == ClaimResult::on_line ? err + c.on_line_hint : err);
    }

    Loop loop;
    NodeSession s;
    session_open(loop, s);
    s.tables = &h.tables;
    s.claim = claim;
    s.user = c.user;
    s.charset = c.charset;
    s.label = "node " + std::to_string(claim.node);
    s.door_spec = h.door;
    s.caller.address = c.address;
    s.caller.terminal_type = c.terminal_type;
    bool raw = c.kind == CallerKind::stream && terminal_raw(c.in_fd);
    caller_attach(s, c.kind, c.in_fd, c.out_fd);
    no_delay(c.in_fd);  // standard input and output may be a socket too
    no_delay(c.out_fd);

    DoorOutcome outcome = DoorOutcome::crashed;
    s.on_door_end = [&](NodeSession&, DoorOutcome o) {
        outcome = o;
        loop.stop = true;
    };
    s.on_caller_gone = [&](NodeSession&) { loop.stop = true; };
    loop_watch(loop, kLoopHost, sig_fd, POLLIN, [&](short) {
        struct signalfd_siginfo si;
        while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
            if (si.ssi_signo == SIGHUP) {
                caller_lost(s, "hang-up signal");
            } else {
                log_line("%s: signal %d", s.label.c_str(), static_cast<int>(si.ssi_signo));
                door_end_order(s, "the host was stopped");
            }
        }
    });

    int64_t started = now_ms();
    int code = 0;
    if (!door_begin(s)) {
        caller_print(s, "\r\nThe game cannot be started right now; please tell the sysop.\r\n");
        caller_flush(s);
        code = 1;
    } else {
        session_set_idle_limit(s, h.idle_ms);
        if (c.minutes_left > 0) session_set_time_limit(s, c.minutes_left);
        loop_run(loop);
        caller_flush(s);
        if (outcome == DoorOutcome::logged_off && c.kind != CallerKind::stream)
            shutdown(c.in_fd, SHUT_RDWR);  // the caller's connection is closed
        if (outcome == DoorOutcome::crashed) code = 1;
    }
    session_close(s);
    node_release(h.tables, s.claim);
    if (raw) terminal_restore();
    log_line("%s: session end, user \"%s\", %lld s", s.label.c_str(), c.user.name.c_str(),
             static_cast<long long>((now_ms() - started) / 1000));
    return code;
}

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

int is_socket(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string truncated(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

}  // namespace

int host_setup(const Args& a, const std::string& game_path, bool caller_on_terminal, HostSetup& h,
               std::string& err) {
    if (!game_dir_resolve(game_path, h.game, err)) return 0;
    std::string tables_path = a.get("tables", h.game.real + "/skyhost.tables");
    std::string log_path = a.get("log");
    if (log_path.empty() && caller_on_terminal && isatty(2))
        log_path = dir_of(tables_path) + "/skyhost.log";
    if (!log_open(log_path)) {
        err = "cannot open the log " + log_path;
        return 0;
    }
    long long pause = a.number("pause-ms", kDefaultPauseMs);
    if (!tables_open(tables_path, kDefaultTableNodes, static_cast<uint32_t>(pause), h.tables, err))
        return 0;
    if (a.has("pause-ms")) tables_set_pause(h.tables, static_cast<uint32_t>(pause));
    if (a.has("idle")) parse_duration_ms(a.get("idle"), h.idle_ms);
    h.door.program = a.get("door", default_door_program());
    h.door.game_dir = h.game.door_arg;
    h.door.work_dir = h.game.real;
    h.door.tables_path = tables_path;
    h.door.stderr_fd = log_fd();
    return 1;
}

int charset_option(const Args& a, Charset fallback, Charset& out, std::string& err) {
    out = fallback;
    if (a.has("charset") && !parse_charset(a.get("charset"), out)) {
        err = "--charset takes utf8 or cp437, not " + a.get("charset");
        return 0;
    }
    return 1;
}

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

    // The local user: the login name unless --user names another; made in
    // the registry on first use, without a password.
    std::string name = a.get("user", login_name());
    std::string problem = name_problem(name);
    if (!problem.empty()) return fail("user name \"" + name + "\": " + problem + " (use --user)");
    Registry reg;
    if (!registry_open(reg, registry_path_for(h.tables.path), err)) return fail(err);
    UserRecord u;
    int found = registry_find(reg, name, u);
    if (found < 0) return fail("the user registry cannot be read");
    if (found == 0) {
        if (!registry_create(reg, name, "", u, err)) return fail(err);
        log_line("local user \"%s\" registered as account %lld", u.name.c_str(),
                 static_cast<long long>(u.id));
    }
    registry_touch_login(reg, u.id);
    registry_close(reg);

    c.user.name = truncated(u.handle, kMaxNameLength);
    c.user.handle = truncated(u.handle, kMaxNameLength);
    c.user.account = std::to_string(u.id);
    c.user.linefeed = 'Y';  // a raw terminal needs the LF
    c.user.graphics = a.has("plain") ? 0 : 1;
    c.address = "local terminal";
    c.terminal_type = getenv("TERM") ? getenv("TERM") : "";
    c.on_line_hint = "; to play as someone else at the same time, add --user NAME";
    int code = run_single(h, c);
    if (unsure)
        fprintf(stderr,
                "skyhost: played in code page 437, as the locale is not UTF-8; if the box "
                "lines were missing,\nrun with --charset utf8 or in a UTF-8 locale "
                "(LANG=C.UTF-8).\n");
    return code;
}

int run_stdio(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"user", "handle", "account", "node"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {"ansi", "plain", "linefeed"}, a, err)) return fail(err);
    if (a.positional.size() != 1 || !a.has("user") || !a.has("account"))
        return fail(
            "usage: skyhost stdio GAME_DIR --user NAME --handle HANDLE --account N [--node K] "
            "[--ansi|--plain] [--linefeed]");
    SingleCaller c;
    c.wanted_node = static_cast<int>(a.number("node", -1));
    if (!charset_option(a, Charset::cp437, c.charset, err)) return fail(err);
    HostSetup h;
    if (!host_setup(a, a.positional[0], true, h, err)) return fail(err);
    c.user.name = truncated(printable_text(a.get("user"), c.charset), kMaxNameLength);
    c.user.handle =
        truncated(printable_text(a.get("handle", a.get("user")), c.charset), kMaxNameLength);
    c.user.account = std::to_string(a.number("account", 0));
    c.user.linefeed = a.has("linefeed") ? 'Y' : 'N';
    c.user.graphics = a.has("plain") ? 0 : 1;
    c.address = "standard input";
    return run_single(h, c);
}

int run_door32(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"node", "socket"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {"stdio"}, a, err)) return fail(err);
    if (a.positional.size() != 2)
        return fail("usage: skyhost door32 DROPFILE GAME_DIR [--stdio|--socket FD] [--node N]");
    std::string path = find_drop_file(a.positional[0]);
    std::string text;
    if (path.empty() || !read_file(path, text))
        return fail("cannot read the drop file " + a.positional[0]);
    DropInfo d;
    if (!parse_drop_file(text, d, err)) return fail(path + ": " + err);

    SingleCaller c;
    c.wanted_node = static_cast<int>(a.number("node", d.node));
    if (!charset_option(a, Charset::cp437, c.charset, err)) return fail(err);
    // The names go to the tables, the log and other callers' screens.
    d.real_name = printable_text(d.real_name, c.charset);
    d.handle_name = printable_text(d.handle_name, c.charset);
    d.bbs_name = printable_text(d.bbs_name, c.charset);
    if (d.real_name.empty()) d.real_name = d.handle_name;
    if (d.handle_name.empty()) d.handle_name = d.real_name;
    if (d.real_name.empty()) return fail(path + ": the user's name holds control characters only");
    // The socket is used only when the file says telnet and the handle
    // really is a socket; --socket and --stdio decide instead.
    int sock = -1;
    if (a.has("socket")) {
        sock = static_cast<int>(a.number("socket", -1));
        if (!is_socket(sock)) return fail("--socket " + a.get("socket") + " is not an open socket");
    } else if (!a.has("stdio") && d.comm_type == 2 && d.handle >= 0 && d.handle < 65536 &&
               is_socket(static_cast<int>(d.handle))) {
        sock = static_cast<int>(d.handle);
    }
    HostSetup h;
    if (!host_setup(a, a.positional[1], sock < 0, h, err)) return fail(err);
    if (d.minutes_were_seconds)
        log_line("%s: minutes left %lld taken as seconds", path.c_str(), d.minutes * 60);
    if (d.minutes_clamped)
        log_line("%s: minutes left out of range, held to %lld", path.c_str(), d.minutes);
    // A package that runs the door on standard input and output may still
    // name its own socket in line 2: skyhost never reads it, but the
    // caller's echo goes out through it.
    if (sock < 0 && d.handle >= 0 && d.handle < 65536 && is_socket(static_cast<int>(d.handle)))
        no_delay(static_cast<int>(d.handle));
    if (sock >= 0) {
        c.kind = CallerKind::bbs_socket;
        c.in_fd = c.out_fd = sock;
        c.address = "socket " + std::to_string(sock);
    } else {
        c.address = "standard input";
    }
    c.user.name = truncated(d.real_name, kMaxNameLength);
    c.user.handle = truncated(d.handle_name, kMaxNameLength);
    c.user.account = std::to_string(d.record);
    c.user.linefeed = 'Y';
    c.user.graphics = static_cast<int16_t>(d.graphics);
    c.minutes_left = d.minutes;
    std::string from = !d.bbs_name.empty()     ? " from " + d.bbs_name
                       : !d.sysop_name.empty() ? " of sysop " + d.sysop_name
                                               : "";
    log_line("%s%s: user \"%s\", node %lld, %lld minutes, %s", d.format.c_str(), from.c_str(),
             d.real_name.c_str(), d.node, d.minutes,
             sock >= 0 ? "socket" : "standard input and output");
    return run_single(h, c);
}

// With --nodes, the tables file is made (or grown) for that many nodes
// besides node 0, as `serve --nodes N` needs them.
int size_tables(const Args& a, const std::string& game_path, long long nodes, std::string& err) {
    GameDir game;
    Tables t;
    uint32_t want = static_cast<uint32_t>(nodes) + 1;
    if (!game_dir_resolve(game_path, game, err) ||
        !tables_open(a.get("tables", game.real + "/skyhost.tables"),
                     std::max(want, kDefaultTableNodes), kDefaultPauseMs, t, err))
        return 0;
    int ok = tables_grow(t, want, err);
    if (ok) printf("The tables file %s has room for %u nodes.\n", t.path.c_str(), t.nodes - 1);
    tables_close(t);
    return ok;
}

int run_init(int argc, char** argv) {
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, {"nodes", "tables"}, {}, a, err)) return fail(err);
    if (a.positional.size() != 1) return fail("usage: skyhost init GAME_DIR [--nodes N]");
    long long nodes = a.number("nodes", 0);  // its range checked by parse_args
    if (!game_dir_create(a.positional[0], err)) return fail(err);
    printf("The game directory %s is ready.\n", a.positional[0].c_str());
    if (a.has("nodes") && !size_tables(a, a.positional[0], nodes, err)) return fail(err);
    return 0;
}

}  // namespace skyhost
