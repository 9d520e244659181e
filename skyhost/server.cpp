// skyhost serve: the host's own telnet server. One node session per
// connection, all in one thread on one loop; logins and sign-ups against
// the registry, with the slow password work on worker threads.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sodium.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "skyhost/common.h"
#include "skyhost/log.h"
#include "skyhost/modes.h"
#include "skyhost/registry.h"
#include "skyhost/session.h"
#include "skyhost/worker.h"

namespace skyhost {

namespace {

constexpr int kMaxFailures = 3;
constexpr int64_t kFailureDelayMs = 3000;  // before a third failure hangs up
constexpr size_t kMaxLoginLine = 64;
constexpr int kWorkerThreads = 2;

// What the connection is waiting for, which decides how on_line and on_key read the next input. A
// known name goes from name to password; a new one goes through confirm_new, new_password and
// repeat_password. Both may pass charset before game, and replay leads back to game. Once leaving
// is set, close_soon does nothing more and job results are dropped.
enum class Stage {
    name,
    password,
    confirm_new,
    new_password,
    repeat_password,
    charset,
    game,
    replay,
    leaving
};

struct Server;

// One caller from accept to close. The server's map holds it through a unique_ptr, so its address
// stays the same while other connections come and go; the session's callbacks rely on that, as
// they keep a reference to it.
struct Connection {
    int id = 0;
    Server* server = nullptr;
    int fd = -1;
    NodeSession s;
    Stage stage = Stage::name;
    std::string name;
    std::string password;  // the first of the two new-password entries
    int failures = 0;
    // 0 when no timer is pending; whoever cancels it, and the timer itself when it fires, must set
    // it back to 0.
    int login_timer = 0;
    bool busy = false;  // a registry job is under way
    UserRecord user;
};

// Everything the loop's thread works on. Jobs on worker threads must leave the connections alone
// and reach them only through worker_return, so the map needs no lock.
struct Server {
    Loop loop;
    HostSetup h;
    Worker worker;
    int listen_fd = -1;
    int listen_watch = 0;
    int max_nodes = 16;
    int per_minute = 10;
    int64_t login_ms = 60000;
    bool stopping = false;
    int next_id = 1;
    std::map<int, std::unique_ptr<Connection>> connections;
    std::map<std::string, std::deque<int64_t>> recent;  // address -> connection times
};

// Terminal types whose character set is known. Prefixes, without regard to
// case; everything else gets the box-line question.
const char* const kUtf8Terminals[] = {
    "xterm", "screen", "tmux",  "rxvt",    "linux", "konsole", "gnome",  "alacritty", "kitty",
    "foot",  "vte",    "putty", "wezterm", "iterm", "eterm",   "mlterm", "st-",       "contour"};
// Only the start of the name is compared, which is why "pcansi" and "pc-ansi" have entries beside
// "ansi".
const char* const kCp437Terminals[] = {"ansi",      "pcansi", "pc-ansi", "syncterm", "cterm",
                                       "netrunner", "qodem",  "scoansi", "ibmpc"};

// "XTERM-256color" is lowered and matches the prefix "xterm", giving UTF-8. On 0, as for an empty
// terminal type, `out` is left untouched, so the caller must not read it.
int known_charset(const std::string& terminal, Charset& out) {
    std::string t = to_lower(terminal);
    for (const char* p : kUtf8Terminals)
        if (t.rfind(p, 0) == 0) {
            out = Charset::utf8;
            return 1;
        }
    for (const char* p : kCp437Terminals)
        if (t.rfind(p, 0) == 0) {
            out = Charset::cp437;
            return 1;
        }
    return 0;
}

void say(Connection& c, const std::string& text) {
    caller_print(c.s, text);
}

// Closes the connection on the next round of the loop, never from inside
// the handlers of its own session (libtelnet may be in the middle of it).
void close_soon(Connection& c, int64_t delay_ms = 0) {
    // The first call wins: a later one neither shortens the delay nor sets a second timer for the
    // same connection.
    if (c.stage == Stage::leaving) return;
    c.stage = Stage::leaving;
    c.s.on_host_input = nullptr;
    // The login timer holds a reference to this connection, so it must be gone before the
    // connection is erased.
    if (c.login_timer) loop_cancel(c.server->loop, c.login_timer);
    c.login_timer = 0;
    Server* server = c.server;
    // The timer looks the connection up by id instead of keeping a reference, so it does nothing
    // if the entry has gone by then.
    int id = c.id;
    loop_timer(server->loop, delay_ms, [server, id] {
        auto it = server->connections.find(id);
        if (it == server->connections.end()) return;
        Connection& conn = *it->second;
        // The farewell text is sent while the session still has its descriptor; the descriptor
        // itself is closed only after the session is detached from it.
        caller_flush(conn.s);
        caller_detach(conn.s);
        // The node is free before the caller sees the connection close.
        node_release(server->h.tables, conn.s.claim);
        close(conn.fd);
        log_line("%s: connection closed (%s)", conn.s.label.c_str(), conn.s.caller.address.c_str());
        // This destroys the connection, so `conn` must not be used below this line; the log line
        // above still needs its label and address.
        server->connections.erase(it);
        // While shutting down, the last connection to go ends the loop, and with it run_serve.
        if (server->stopping && server->connections.empty()) server->loop.stop = true;
    });
}

void ask_name(Connection& c);
void start_game(Connection& c);

// Puts the session in line mode, where host_input passes whole lines to on_line. Passwords are
// asked for with echo off.
void prompt_line(Connection& c, Stage stage, const std::string& prompt, bool echo) {
    c.stage = stage;
    c.s.host_one_key = false;
    c.s.editor.echo = echo;
    // One character more than the longest password, so that an entry that is too long can be told
    // from one that just fits.
    c.s.editor.max_length = stage == Stage::name ? kMaxLoginLine : kMaxPasswordLength + 1;
    c.s.editor.line.clear();
    say(c, prompt);
}

// Puts the session in one-key mode: host_input passes the first character to on_key, with no need
// for Enter.
void prompt_key(Connection& c, Stage stage, const std::string& prompt) {
    c.stage = stage;
    c.s.host_one_key = true;
    say(c, prompt);
}

void ask_name(Connection& c) {
    prompt_line(c, Stage::name, "\r\nEnter your name: ", true);
}

// The count belongs to the connection and is not reset when another name is given. Failures 1 and
// 2 lead back to the name prompt; the third reaches kMaxFailures and hangs up after 3000 ms,
// during which the stage is already leaving.
void count_failure(Connection& c, const std::string& why) {
    c.failures++;
    log_line("%s: login failure for \"%s\" from %s (%s, attempt %d)", c.s.label.c_str(),
             c.name.c_str(), c.s.caller.address.c_str(), why.c_str(), c.failures);
    if (c.failures >= kMaxFailures) {
        say(c, "\r\nToo many failed logins; goodbye.\r\n");
        log_line("%s: %s disconnected after %d failed logins", c.s.label.c_str(),
                 c.s.caller.address.c_str(), c.failures);
        close_soon(c, kFailureDelayMs);
        return;
    }
    ask_name(c);
}

// Runs a registry job for a connection and brings the result back to it,
// if it is still there.
void registry_job(Connection& c, std::function<std::function<void(Connection&)>(Registry&)> job) {
    // The work is in two halves: `job` runs on a worker thread and returns a function, which then
    // runs on the loop's thread with the connection. So `job` must carry copies of what it needs,
    // and only the returned half may touch the connection. Until that half runs, busy makes
    // on_line and on_key drop what the caller types.
    c.busy = true;
    Server* server = c.server;
    int id = c.id;
    worker_post(server->worker, [server, id, job](Registry& r) {
        std::function<void(Connection&)> then = job(r);
        worker_return(server->worker, [server, id, then] {
            auto it = server->connections.find(id);
            if (it == server->connections.end() || it->second->stage == Stage::leaving) return;
            // Cleared before `then` runs, because `then` may start another job, as logged_in does
            // through keep_charset_then_start; clearing it afterwards would wipe out that job's
            // mark.
            it->second->busy = false;
            then(*it->second);
            // The entry is still there even if `then` called close_soon, since that erases it from
            // a timer. The flush is needed here because this output is not a reply made inside an
            // input handler.
            caller_flush(it->second->s);
        });
    });
}

// Remembers the character set the session chose (the caller's answer, or
// the terminal type's when nothing was remembered yet), then starts the game.
void keep_charset_then_start(Connection& c) {
    std::string cs = charset_name(c.s.charset);
    int64_t id = c.user.id;
    // The result of the write is not looked at: the game starts whether or not the choice could be
    // stored.
    registry_job(c, [id, cs](Registry& r) -> std::function<void(Connection&)> {
        registry_set_charset(r, id, cs);
        return [](Connection& conn) { start_game(conn); };
    });
}

// Both the password check and a finished sign-up end here. It refuses an account that is already
// playing, fills in what the game is told about the user, and settles the character set before
// start_game.
void logged_in(Connection& c) {
    // The time limit covers everything from the connection to this point, sign-up included, but
    // not the game.
    if (c.login_timer) loop_cancel(c.server->loop, c.login_timer);
    c.login_timer = 0;
    log_line("%s: \"%s\" logged in from %s (account %lld)", c.s.label.c_str(), c.user.name.c_str(),
             c.s.caller.address.c_str(), static_cast<long long>(c.user.id));
    // A node number from 0 up means that the account is on line there; a negative value means that
    // it is not.
    int on_line = tables_find_user(c.server->h.tables, c.user.handle);
    if (on_line >= 0) {
        say(c, "\r\n" + c.user.name + " is already on line on node " + std::to_string(on_line) +
                   "; goodbye.\r\n");
        close_soon(c);
        return;
    }
    c.s.user.name = c.user.handle.substr(0, kMaxNameLength);
    c.s.user.handle = c.user.handle.substr(0, kMaxNameLength);
    c.s.user.account = std::to_string(c.user.id);
    c.s.user.linefeed = 'Y';
    c.s.user.graphics = 1;
    Charset cs;
    // The terminal type goes first and the remembered set counts only when the type is unknown. A
    // caller on "xterm" with CP437 remembered gets UTF-8 for this session, and the record stays as
    // it was. If neither gives an answer, the caller is asked.
    if (known_charset(c.s.caller.terminal_type, cs) ||
        (!c.user.charset.empty() && parse_charset(c.user.charset, cs))) {
        c.s.charset = cs;
        if (c.user.charset.empty())
            keep_charset_then_start(c);
        else
            start_game(c);
        return;
    }
    // The question is asked in UTF-8: a terminal that shows a line here
    // speaks it; one that shows odd letters does not.
    prompt_key(c, Stage::charset,
               "\r\nDo you see a box line here?  \u2500\u2500\u2550\u2550\u2550\u2500\u2500  "
               "(Y/N) ");
}

// Handles a finished line for the stages that read lines. Each case either asks again at once or
// starts a registry job whose result chooses the next stage; the stage stays the same while the
// job runs.
void on_line(Connection& c, const std::string& input) {
    if (c.busy) return;  // one thing at a time
    switch (c.stage) {
        case Stage::name: {
            std::string name = trim(input);
            if (name.empty()) {
                ask_name(c);
                return;
            }
            // Checked before the registry is asked, so a name that cannot be used costs no job and
            // does not count as a failed login.
            std::string problem = name_problem(name);
            if (!problem.empty()) {
                say(c, problem + "\r\n");
                ask_name(c);
                return;
            }
            // Kept for the later steps: the password check, the sign-up and the failure log all
            // use the name entered here.
            c.name = name;
            registry_job(c, [name](Registry& r) -> std::function<void(Connection&)> {
                UserRecord u;
                int found = registry_find(r, name, u);
                return [found, u](Connection& conn) {
                    // Three answers are told apart: below 0 the registry could not be read and the
                    // caller is let go, 0 offers a sign-up, and otherwise the account exists.
                    if (found < 0) {
                        say(conn, "The user registry cannot be read right now; goodbye.\r\n");
                        close_soon(conn);
                    } else if (found == 0) {
                        prompt_key(
                            conn, Stage::confirm_new,
                            "There is no account named " + conn.name + ". Create it? (Y/N) ");
                    } else if (!u.has_password) {
                        say(conn, "The account " + u.name +
                                      " has no password for telnet logins; ask the sysop.\r\n");
                        // Counts like a wrong password, so trying one such account after another
                        // also ends at the third.
                        count_failure(conn, "no password set");
                    } else {
                        prompt_line(conn, Stage::password, "Password: ", false);
                    }
                };
            });
            return;
        }
        // The input is used as typed: unlike a name it is not trimmed, so spaces at either end are
        // part of the password.
        case Stage::password: {
            std::string name = c.name, password = input;
            registry_job(c,
                         [name, password](Registry& r) mutable -> std::function<void(Connection&)> {
                             UserRecord u;
                             int ok = registry_check_password(r, name, password, u);
                             sodium_memzero(password.data(), password.size());
                             if (ok) registry_touch_login(r, u.id);
                             return [ok, u](Connection& conn) {
                                 if (!ok) {
                                     // The message does not say which of the two was wrong, and
                                     // count_failure then goes back to the name, not to the
                                     // password.
                                     say(conn, "Wrong name or password.\r\n");
                                     count_failure(conn, "wrong password");
                                     return;
                                 }
                                 conn.user = u;
                                 logged_in(conn);
                             };
                         });
            return;
        }
        case Stage::new_password: {
            std::string problem = password_problem(input);
            if (!problem.empty()) {
                say(c, problem + "\r\n");
                prompt_line(c, Stage::new_password, "Choose a password: ", false);
                return;
            }
            // Held only until the second entry has been compared with it.
            c.password = input;
            prompt_line(c, Stage::repeat_password, "Repeat the password: ", false);
            return;
        }
        case Stage::repeat_password: {
            if (input != c.password) {
                // clear() alone would set the length to 0 and leave the characters in the buffer;
                // sodium_memzero overwrites them in a way the compiler may not drop.
                sodium_memzero(c.password.data(), c.password.size());
                c.password.clear();
                say(c, "The passwords do not match.\r\n");
                prompt_line(c, Stage::new_password, "Choose a password: ", false);
                return;
            }
            // The job gets its own copy, taken before the connection's one is wiped in the next
            // lines.
            std::string name = c.name, password = c.password;
            sodium_memzero(c.password.data(), c.password.size());
            c.password.clear();
            registry_job(
                c, [name, password](Registry& r) mutable -> std::function<void(Connection&)> {
                    UserRecord u;
                    std::string err;
                    int ok = registry_create(r, name, password, u, err);
                    sodium_memzero(password.data(), password.size());
                    if (ok) registry_touch_login(r, u.id);
                    return [ok, u, err](Connection& conn) {
                        if (!ok) {
                            // A refused sign-up starts over at the name and is not counted as a
                            // failure; the login time limit goes on running.
                            say(conn, err + "\r\n");
                            ask_name(conn);
                            return;
                        }
                        log_line("%s: new account \"%s\" (account %lld) from %s",
                                 conn.s.label.c_str(), u.name.c_str(), static_cast<long long>(u.id),
                                 conn.s.caller.address.c_str());
                        // A new user goes straight on to logged_in without entering the password a
                        // third time.
                        conn.user = u;
                        say(conn, "Welcome, " + u.name + "! Your account is ready.\r\n");
                        logged_in(conn);
                    };
                });
            return;
        }
        // The other stages wait for a single key or belong to the game, so a line that comes in
        // them is ignored.
        default:
            return;
    }
}

// Answers the yes-or-no questions. Any other key leaves the stage unchanged and prints nothing, so
// the question on the screen still stands.
void on_key(Connection& c, char key) {
    if (c.busy) return;
    bool yes = key == 'y' || key == 'Y';
    bool no = key == 'n' || key == 'N';
    if (!yes && !no) return;  // the question waits for one of its keys
    say(c, std::string(1, key) + "\r\n");
    switch (c.stage) {
        case Stage::confirm_new:
            if (yes)
                prompt_line(c, Stage::new_password, "Choose a password: ", false);
            else
                ask_name(c);
            return;
        case Stage::charset:
            // Yes means that the UTF-8 line was drawn properly; no falls back to CP437. The choice
            // is stored before the game starts, so that a later login can use it.
            c.s.charset = yes ? Charset::utf8 : Charset::cp437;
            keep_charset_then_start(c);
            return;
        case Stage::replay:
            if (yes) {
                // Another game needs no new login: the user's data and character set are still in
                // the session.
                start_game(c);
            } else {
                say(c, "Goodbye!\r\n");
                close_soon(c);
            }
            return;
        default:
            return;
    }
}

void host_input(Connection& c, const std::string& input) {
    // An empty input becomes '\0', which is neither Y nor N, so on_key ignores it.
    if (c.s.host_one_key)
        on_key(c, input.empty() ? '\0' : input[0]);
    else
        on_line(c, input);
}

void start_game(Connection& c) {
    c.stage = Stage::game;
    c.s.host_one_key = false;
    // shut_down waits for the last connection to go, so a game begun now would hold the server up.
    if (c.server->stopping) {
        close_soon(c);
        return;
    }
    if (!door_begin(c.s)) {
        say(c, "The game cannot be started right now; please tell the sysop.\r\n");
        close_soon(c);
        return;
    }
    // Set again for each game, since start_game also serves the replay question.
    session_set_idle_limit(c.s, c.server->h.idle_ms);
}

// Decides what follows a game. A caller who is gone, a server that is stopping, and the outcomes
// logged_off and ended close the connection; after anything else, a crash included, the caller may
// play again.
void door_ended(Connection& c, DoorOutcome outcome) {
    if (c.s.caller.gone || c.server->stopping || outcome == DoorOutcome::logged_off ||
        outcome == DoorOutcome::ended) {
        if (outcome == DoorOutcome::logged_off) say(c, "\r\nGoodbye!\r\n");
        close_soon(c);
        return;
    }
    if (outcome == DoorOutcome::crashed) say(c, "\r\nThe game ended unexpectedly.\r\n");
    // The answer to the replay question must reach host_input, so the handler is set before the
    // question is asked.
    c.s.on_host_input = [&c](const std::string& in) { host_input(c, in); };
    prompt_key(c, Stage::replay, "\r\nPlay again? (Y/N) ");
}

// Used before a session exists, and takes over the descriptor: it is closed here whatever happens.
// The send does not block, so a slow peer cannot hold up the loop; if the text does not go out,
// the caller just sees the connection close.
int refuse(int fd, const std::string& why) {
    std::string line = why + "\r\n";
    send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
    return 0;
}

std::string address_text(const sockaddr_storage& a) {
    // "?" remains for an address family other than IPv4 and IPv6, so the callers always get some
    // text to log and to count by.
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, host, sizeof host);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, host, sizeof host);
    return host;
}

// 1 when this address may connect again (at most per_minute a minute).
int rate_ok(Server& srv, const std::string& address) {
    int64_t now = now_ms();
    // The times are in the order they came, so dropping old ones from the front leaves exactly the
    // last 60000 ms.
    std::deque<int64_t>& times = srv.recent[address];
    while (!times.empty() && now - times.front() >= 60000)
        times.pop_front();
    // With per_minute at 10, the eleventh connection within a minute is refused. It is not
    // recorded, so repeated refused attempts do not lengthen the wait.
    if (static_cast<int>(times.size()) >= srv.per_minute) return 0;
    times.push_back(now);
    // Every address leaves an entry, so past 4096 of them those with nothing in the last minute
    // are dropped. The current address stays, as its time was added just above.
    if (srv.recent.size() > 4096) {  // forget quiet addresses
        for (auto it = srv.recent.begin(); it != srv.recent.end();)
            it = it->second.empty() || now - it->second.back() >= 60000 ? srv.recent.erase(it)
                                                                        : std::next(it);
    }
    return 1;
}

// Takes one waiting connection; 0 when there was none.
int accept_one(Server& srv) {
    sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    int fd = accept4(srv.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return 0;
    std::string address = address_text(peer);
    // A refused caller still returns 1: a connection was taken from the queue, and the accept loop
    // should go on to the next one.
    if (!rate_ok(srv, address)) {
        log_line("refused %s: too many connections a minute", address.c_str());
        refuse(fd, "Too many connections from your address; please try again in a minute.");
        return 1;
    }
    // Connections that are leaving count too, until their timer erases them.
    if (static_cast<int>(srv.connections.size()) >= srv.max_nodes) {
        log_line("refused %s: all nodes are busy", address.c_str());
        refuse(fd, "All nodes are busy; please call again later.");
        return 1;
    }
    NodeClaim claim;
    std::string err;
    // The tables have the last word on a free node, even when the count above is below the limit.
    // From here on the node is held until close_soon's timer releases it.
    if (!node_claim(srv.h.tables, -1, 1, claim, err)) {
        log_line("refused %s: %s", address.c_str(), err.c_str());
        refuse(fd, "All nodes are busy; please call again later.");
        return 1;
    }
    int one = 1;
    // Screens and echoed keys are small writes; without this TCP could hold them back to join them
    // with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_unique<Connection>();
    Connection& c = *conn;
    c.id = srv.next_id++;
    c.server = &srv;
    c.fd = fd;
    c.s.loop = &srv.loop;
    c.s.tables = &srv.h.tables;
    c.s.claim = claim;
    c.s.label = "node " + std::to_string(claim.node);
    c.s.door_spec = srv.h.door;
    c.s.caller.address = address;
    c.s.user.linefeed = 'Y';
    c.s.editor.echo_linefeed = true;
    // These handlers keep a reference to the connection, which lives on the heap, so moving the
    // unique_ptr into the map below does not change its address.
    c.s.on_host_input = [&c](const std::string& in) { host_input(c, in); };
    c.s.on_door_end = [&c](NodeSession&, DoorOutcome o) { door_ended(c, o); };
    c.s.on_caller_gone = [&c](NodeSession&) { close_soon(c); };
    // In the map before the session is attached: close_soon finds the connection by its id, and a
    // handler may call it as soon as the session is live.
    srv.connections[c.id] = std::move(conn);
    caller_attach(c.s, CallerKind::telnet, fd, fd);
    log_line("%s: connection from %s", c.s.label.c_str(), address.c_str());
    say(c, "\r\nSky-Raid on node " + std::to_string(claim.node) +
               ". New callers: type the name you want and you will be asked to sign up.\r\n");
    ask_name(c);
    c.login_timer = loop_timer(srv.loop, srv.login_ms, [&c] {
        // The timer has fired, so its number is forgotten first; otherwise close_soon would try to
        // cancel it.
        c.login_timer = 0;
        say(c, "\r\nThe time to log in is up; goodbye.\r\n");
        log_line("%s: login time limit for %s", c.s.label.c_str(), c.s.caller.address.c_str());
        close_soon(c);
    });
    caller_flush(c.s);
    return 1;
}

// Only starts the shutdown; the loop goes on until the last connection has closed. A second signal
// changes nothing.
void shut_down(Server& srv, int sig) {
    if (srv.stopping) return;
    srv.stopping = true;
    log_line("signal %d: ending every node", sig);
    // The loop must stop watching the descriptor before it is closed, as its number may be used
    // again for something else.
    if (srv.listen_watch) loop_unwatch(srv.loop, srv.listen_watch);
    srv.listen_watch = 0;
    close(srv.listen_fd);
    // Nothing is erased during this walk, because close_soon leaves that to a timer.
    for (auto& [id, conn] : srv.connections) {
        Connection& c = *conn;
        if (c.s.door_running) {
            caller_print(c.s, "\r\n*** The server is shutting down; your pilot is saved. ***\r\n");
            // A running game is told to end and is not cut off here; when it does, door_ended sees
            // `stopping` and closes the connection.
            door_end_order(c.s, "the server is shutting down");
        } else if (c.stage != Stage::leaving) {
            caller_print(c.s, "\r\nThe server is shutting down; goodbye.\r\n");
            close_soon(c);
        }
    }
    // With nobody connected, no closing timer will come to stop the loop.
    if (srv.connections.empty()) srv.loop.stop = true;
}

int listen_on(const std::string& spec, int& fd, std::string& shown, std::string& err) {
    // The last colon is the one before the port, since an IPv6 address has colons of its own. Its
    // square brackets are taken off below because getaddrinfo does not accept them.
    size_t colon = spec.rfind(':');
    if (colon == std::string::npos) {
        err = "--listen takes ADDRESS:PORT, not " + spec;
        return 0;
    }
    std::string host = spec.substr(0, colon), port = spec.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    // An empty host, as in ":2323", becomes a null pointer, which with AI_PASSIVE means every
    // local address.
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        err = "cannot listen on " + spec + ": " + gai_strerror(rc);
        return 0;
    }
    fd = -1;
    // The name may resolve to several addresses; the first that can be bound and listened on is
    // used, and the others are not tried.
    for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int one = 1;
        // Lets a restarted server take the port again while old connections on it are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 128) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) {
        err = "cannot listen on " + spec + ": " + strerror(errno);
        return 0;
    }
    sockaddr_storage bound = {};
    socklen_t len = sizeof bound;
    // Asks for the real address, because with port 0 the system chooses the port and only this
    // tells which.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    int bound_port = bound.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    shown = address_text(bound) + ":" + std::to_string(bound_port);
    return 1;
}

// Returns 1 so that run_serve can print the message and end with a failing exit status in one
// statement.
int fail(const std::string& err) {
    fprintf(stderr, "skyhost: %s\n", err.c_str());
    return 1;
}

}  // namespace

// Checks the options, the tables and the registry first, then blocks the signals, opens the port
// and starts the workers; only then are the watches set and the loop run. The order matters for
// the signals and the threads.
int run_serve(int argc, char** argv) {
    std::set<std::string> values = kCommonValueOptions;
    values.insert({"listen", "nodes", "per-minute", "login-time"});
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, values, {}, a, err)) return fail(err);
    if (a.positional.size() != 1 || !a.has("listen"))
        return fail("usage: skyhost serve GAME_DIR --listen ADDRESS:PORT [--nodes N]");
    Server srv;
    long long v = 0;
    if (a.has("nodes")) {
        if (!parse_int(a.get("nodes"), v) || v < 1 || v > 255)
            return fail("--nodes takes 1 to 255, not " + a.get("nodes"));
        srv.max_nodes = static_cast<int>(v);
    }
    if (a.has("per-minute")) {
        if (!parse_int(a.get("per-minute"), v) || v < 1)
            return fail("--per-minute takes a number of connections");
        srv.per_minute = static_cast<int>(v);
    }
    if (a.has("login-time") &&
        (!parse_duration_ms(a.get("login-time"), srv.login_ms) || srv.login_ms == 0))
        return fail("--login-time takes a duration such as 60s");
    if (!host_setup(a, a.positional[0], false, srv.h, err)) return fail(err);
    // The table needs one entry more than the nodes offered: 16 nodes take at least 17 entries,
    // and a table of 16 is reported as having room for 15.
    if (srv.h.tables.nodes <= static_cast<uint32_t>(srv.max_nodes))
        return fail("the tables file has room for " + std::to_string(srv.h.tables.nodes - 1) +
                    " nodes only");
    std::string registry = registry_path_for(srv.h.tables.path);
    {
        // Opened once and closed again so that an unusable registry stops the start with a
        // message. It also means that missing schema steps have run before several workers open
        // the file.
        Registry check;
        if (!registry_open(check, registry, err)) return fail(err);
        registry_close(check);
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);  // before the threads start: they inherit it
    // Writing to a caller who has hung up then gives an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // signalfd delivers only signals that are blocked, so the mask above has to be set for them to
    // arrive here.
    int sig_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

    std::string shown;
    // Done before the workers start, so a port that is already taken ends the program before any
    // hasher is forked.
    if (!listen_on(a.get("listen"), srv.listen_fd, shown, err)) return fail(err);
    if (!worker_start(srv.worker, registry, kWorkerThreads, err)) return fail(err);
    tables_sweep(srv.h.tables);
    log_line("listening on %s, %d nodes, game directory %s", shown.c_str(), srv.max_nodes,
             srv.h.game.real.c_str());

    // Takes at most 64 callers a round, so that a rush of connections cannot keep the loop from
    // the nodes already playing.
    srv.listen_watch = loop_watch(srv.loop, srv.listen_fd, POLLIN, [&srv](short) {
        for (int i = 0; i < 64 && !srv.stopping && accept_one(srv); i++) {
        }
    });
    loop_watch(srv.loop, srv.worker.event_fd, POLLIN,
               [&srv](short) { worker_collect(srv.worker); });
    loop_watch(srv.loop, sig_fd, POLLIN, [&srv, sig_fd](short) {
        signalfd_siginfo si;
        // Reads until nothing is left, since several signals may be waiting. SIGHUP is read and
        // dropped, so a closed terminal does not end the server.
        while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
            if (si.ssi_signo != SIGHUP) shut_down(srv, static_cast<int>(si.ssi_signo));
    });
    loop_run(srv.loop);
    // Waits for the jobs still running. Their results are never collected, as the loop that ran
    // them has ended.
    worker_stop(srv.worker);
    log_line("server stopped");
    return 0;
}

}  // namespace skyhost
