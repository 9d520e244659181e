// skyhost serve: the host's own telnet server, all in one thread on one
// loop. Three parts meet here and stay apart:
// - the transport: a telnet connection is a node session whose caller is
//   the socket (session.cpp negotiates and relays);
// - the dialogue before the game (login.cpp), which works on text;
// - admission and penalties (admission.cpp), pure logic with the time
//   passed in.
// The registry's slow password work runs on worker threads (worker.cpp).
//
// A connection is owned by the server's table and addressed by its id,
// which is also its session's owner id on the loop: every timer, watch,
// job result and dialogue callback holds the id and looks the connection
// up. close_connection is the one way out: it cancels everything the
// connection armed and leaves the object to be destroyed at the loop's top
// level. A node is taken only when the door is about to start, and given
// back when it ends.
#include "skyhost/net/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/net/admission.h"
#include "skyhost/net/login.h"
#include "skyhost/node/session.h"
#include "skyhost/registry/registry.h"
#include "skyhost/registry/worker.h"

namespace skyhost {

namespace {

constexpr int kWorkerThreads = 2;
constexpr int64_t kTidyMs = 10000;          // tallies and forgotten penalties
constexpr int64_t kAcceptPauseMs = 100;     // when the process is out of descriptors
constexpr int kPenaltyLinesPerMinute = 30;  // the rest are counted
// The kernel's buffers of a caller's socket (it doubles what it is given):
// bounded, so that a caller who stops reading is seen by the host's own
// queue within 64 KiB, not after megabytes of kernel memory.
constexpr int kSocketSendBuffer = 32 * 1024;
constexpr int kSocketReceiveBuffer = 16 * 1024;

struct Connection {
    int id = 0;  // its session's owner id
    int fd = -1;
    Source source;
    NodeSession s;
    Login login;
    bool in_login = true;  // counted among the logins in progress
    bool logged_in = false;
    bool busy = false;  // a registry job or a failure delay is under way
    bool closing = false;
    int deadline = 0;  // the login time, or the play-again question's
    Tally ending = Tally::unfinished;
};

struct Server {
    Loop loop;
    Tables* tables = nullptr;
    DoorSpec door;
    int64_t idle_ms = 0;
    Worker worker;
    Admission admission;
    int listen_fd = -1;
    int listen_watch = 0;
    int max_nodes = 16;
    int64_t login_ms = 30000;
    int doors = 0;  // doors running
    bool stopping = false;
    int penalty_lines = 0;  // written since penalty_lines_since
    int64_t penalty_lines_since = 0;
    std::map<int, std::unique_ptr<Connection>> connections;
    std::mt19937 random{std::random_device{}()};
};

Connection* find(Server& srv, int id) {
    auto it = srv.connections.find(id);
    return it == srv.connections.end() || it->second->closing ? nullptr : it->second.get();
}

// A callback of a connection: holds its id, finds it when it runs.
template <class F>
auto for_connection(Server& srv, const Connection& c, F f) {
    return [&srv, id = c.id, f](auto&&... args) {
        if (Connection* found = find(srv, id))
            f(srv, *found, std::forward<decltype(args)>(args)...);
    };
}

// --- ending a connection --------------------------------------------------------

void leave_login_set(Server& srv, Connection& c) {
    if (!c.in_login) return;
    c.in_login = false;
    admission_leave(srv.admission, c.source);
}

void destroy(Server& srv, int id) {
    auto it = srv.connections.find(id);
    if (it == srv.connections.end()) return;
    Connection& c = *it->second;
    node_release(*srv.tables, c.s.claim);  // free before the caller sees the close
    close(c.fd);
    if (c.logged_in)
        log_line("%s: \"%s\" left (%s)", c.s.label.c_str(), c.login.user.name.c_str(),
                 c.source.address.c_str());
    srv.connections.erase(it);
    if (srv.stopping && srv.connections.empty()) srv.loop.stop = true;
}

// The one way a connection ends. A running door gets the end order first;
// its end comes back here.
void close_connection(Server& srv, Connection& c) {
    if (c.closing) return;
    if (c.s.door_running) {
        caller_lost(c.s, "closed by the host");
        return;
    }
    c.closing = true;
    caller_flush(c.s);
    worker_cancel(srv.worker, c.id);
    leave_login_set(srv, c);
    if (!c.logged_in) admission_tally(srv.admission, now_ms(), c.source.address, c.ending);
    session_close(c.s);  // every watch and timer of the connection
    loop_defer(srv.loop, [&srv, id = c.id] { destroy(srv, id); });
}

// A penalty is logged when it begins (offences while it runs lengthen it),
// up to kPenaltyLinesPerMinute lines a minute; past them it is counted.
void penalise(Server& srv, Connection& c, const char* why) {
    int64_t now = now_ms();
    bool serving = admission_penalty_left(srv.admission, now, c.source) > 0;
    int64_t penalty = admission_offence(srv.admission, now, c.source);
    if (penalty <= 0 || serving) return;
    if (now - srv.penalty_lines_since >= 60000) {
        srv.penalty_lines_since = now;
        srv.penalty_lines = 0;
    }
    if (srv.penalty_lines++ >= kPenaltyLinesPerMinute) {
        admission_tally(srv.admission, now, c.source.address, Tally::penalised);
        return;
    }
    log_line("penalty: %s refused for %lld s (%s)", c.source.key.c_str(),
             static_cast<long long>((penalty + 999) / 1000), why);
}

// --- carrying out the dialogue's replies -----------------------------------------

void carry_out(Server& srv, Connection& c, const LoginReply& r);

void ask(Connection& c, const LoginReply& r) {
    if (r.want == Want::nothing) return;
    c.s.host_one_key = r.want == Want::key;
    c.s.editor.echo = r.want != Want::hidden_line;
    c.s.editor.max_length = r.max_length ? r.max_length : kMaxLoginLine;
    c.s.editor.line.clear();
}

void hang_up(Server& srv, Connection& c, const LoginReply& r) {
    c.login.stage = LoginStage::leaving;
    c.s.on_host_input = nullptr;
    if (r.junk) c.ending = Tally::junk;
    if (r.failed_login) c.ending = Tally::failed_out;
    if (r.offence && !c.logged_in) penalise(srv, c, r.why);
    if (r.hang_up_after_ms <= 0) {
        close_connection(srv, c);
        return;
    }
    loop_timer(
        srv.loop, c.id, r.hang_up_after_ms,
        for_connection(srv, c, [](Server& s, Connection& conn) { close_connection(s, conn); }));
}

struct JobResult {
    int status = 0;  // found: 1/0/-1; checks and sign-ups: 1 or 0
    UserRecord user;
    std::string err;
};

JobResult run_job(Registry& r, Request kind, const std::string& name, std::string& secret) {
    JobResult res;
    switch (kind) {
        case Request::find_user:
            res.status = registry_find(r, name, res.user);
            break;
        case Request::check_password:
            res.status = registry_check_password(r, name, secret, res.user);
            break;
        case Request::create_user:
            res.status = registry_create(r, name, secret, res.user, res.err);
            break;
        default:
            break;
    }
    sodium_memzero(secret.data(), secret.size());
    return res;
}

// A failed password counts against the account and the address; the first
// failure that starts delays is logged, the others only counted.
void count_failed_login(Server& srv, Connection& c) {
    FailureNote note = login_failed(srv.admission, now_ms(), c.login.name, c.source);
    admission_tally(srv.admission, now_ms(), c.source.address, Tally::failed_login);
    if (note.lockout_started)
        log_line("lockout: failed logins for \"%s\" (%d) or from %s; checks now wait %lld s",
                 c.login.name.c_str(), note.account_failures, c.source.address.c_str(),
                 static_cast<long long>(note.wait_ms / 1000));
}

void logged_in(Server& srv, Connection& c, const UserRecord& u) {
    c.logged_in = true;
    c.s.quiet = false;
    leave_login_set(srv, c);
    log_line("\"%s\" logged in from %s (account %lld)", u.name.c_str(), c.source.address.c_str(),
             static_cast<long long>(u.id));
}

LoginReply password_checked(Server& srv, Connection& c, const JobResult& res) {
    if (!res.status) return login_checked(c.login, false, res.user);
    login_succeeded(srv.admission, c.login.name);
    logged_in(srv, c, res.user);
    // A quick answer for a user who is on line already; the claim of the
    // node checks again, in the same step.
    int on_node = tables_find_user(*srv.tables, res.user.handle);
    if (on_node < 0) return login_checked(c.login, true, res.user);
    c.login.user = res.user;
    return login_on_line(c.login, on_node);
}

LoginReply user_created(Server& srv, Connection& c, const JobResult& res) {
    if (res.status) {
        log_line("new account \"%s\" (account %lld) from %s", res.user.name.c_str(),
                 static_cast<long long>(res.user.id), c.source.address.c_str());
        logged_in(srv, c, res.user);
    }
    return login_created(c.login, res.status == 1, res.user, res.err);
}

void job_done(Server& srv, Connection& c, Request kind, const JobResult& res) {
    c.busy = false;
    c.login.terminal_type = c.s.caller.terminal_type;  // what the telnet client said by now
    if (kind == Request::find_user)
        carry_out(srv, c, login_found(c.login, res.status, res.user));
    else if (kind == Request::check_password)
        carry_out(srv, c, password_checked(srv, c, res));
    else
        carry_out(srv, c, user_created(srv, c, res));
    caller_flush(c.s);
}

void post_job(Server& srv, Connection& c, Request kind) {
    std::string name = c.login.name, secret = c.login.secret;
    sodium_memzero(c.login.secret.data(), c.login.secret.size());
    c.login.secret.clear();
    Server* server = &srv;
    int id = c.id;
    int posted = worker_post(srv.worker, c.id, c.source.key,
                             [server, id, kind, name, secret](Registry& r) mutable {
                                 JobResult res = run_job(r, kind, name, secret);
                                 worker_return(server->worker, [server, id, kind, res] {
                                     if (Connection* found = find(*server, id))
                                         job_done(*server, *found, kind, res);
                                 });
                             });
    sodium_memzero(secret.data(), secret.size());
    if (!posted) {
        carry_out(srv, c, login_server_busy(c.login));
        return;
    }
    c.busy = true;
}

// A password check waits while failed logins delay the account or the
// address; a wait longer than the login time left ends the connection.
void check_password(Server& srv, Connection& c) {
    int64_t wait = login_wait_ms(srv.admission, now_ms(), c.login.name, c.source);
    if (wait <= 0) {
        post_job(srv, c, Request::check_password);
        return;
    }
    int64_t left = loop_timer_left(srv.loop, c.deadline);
    if (wait >= left) {
        carry_out(srv, c, login_locked_out());
        return;
    }
    c.busy = true;
    loop_timer(srv.loop, c.id, wait, for_connection(srv, c, [](Server& s, Connection& conn) {
                   post_job(s, conn, Request::check_password);
               }));
}

void start_game(Server& srv, Connection& c);

void carry_out(Server& srv, Connection& c, const LoginReply& r) {
    if (!r.text.empty()) caller_print(c.s, r.text);
    if (r.failed_login) count_failed_login(srv, c);
    ask(c, r);
    switch (r.request) {
        case Request::find_user:
            post_job(srv, c, r.request);
            break;
        case Request::create_user:  // no account for a caller who could not play
            if (srv.doors >= srv.max_nodes)
                carry_out(srv, c, login_all_busy());
            else
                post_job(srv, c, r.request);
            break;
        case Request::check_password:
            check_password(srv, c);
            break;
        case Request::start_game:
            start_game(srv, c);
            break;
        case Request::hang_up:
            hang_up(srv, c, r);
            break;
        case Request::none:
            break;
    }
}

// --- the game ---------------------------------------------------------------------

void record_login(Server& srv, const Connection& c) {
    int64_t id = c.login.user.id;
    std::string charset = c.login.remember_charset ? charset_name(c.s.charset) : "";
    worker_post(srv.worker, kLoopHost, c.source.key, [id, charset](Registry& r) {
        if (!registry_touch_login(r, id) ||
            (!charset.empty() && !registry_set_charset(r, id, charset)))
            log_line("account %lld: the login cannot be recorded in the registry",
                     static_cast<long long>(id));
    });
}

// Takes a node for the user in one step with the check that the user is on
// none, and starts the door. Nothing is written to the registry unless
// the door starts.
void start_game(Server& srv, Connection& c) {
    if (srv.stopping) return carry_out(srv, c, login_shutting_down());
    if (srv.doors >= srv.max_nodes) return carry_out(srv, c, login_all_busy());
    NodeUser& u = c.s.user;
    u.name = u.handle = c.login.user.handle.substr(0, kMaxNameLength);
    u.account = std::to_string(c.login.user.id);
    u.linefeed = 'Y';
    u.graphics = 1;
    c.s.charset = c.login.charset;
    int on_node = -1;
    std::string err;
    ClaimResult claimed = node_claim_user(*srv.tables, -1, 1, u, c.s.claim, on_node, err);
    if (claimed == ClaimResult::on_line) return carry_out(srv, c, login_on_line(c.login, on_node));
    if (claimed == ClaimResult::busy) return carry_out(srv, c, login_all_busy());
    if (claimed == ClaimResult::failed) {
        log_line("%s: %s", c.s.label.c_str(), err.c_str());
        return carry_out(srv, c, login_cannot_start());
    }
    c.s.label = "node " + std::to_string(c.s.claim.node);
    if (!door_begin(c.s)) {
        node_release(*srv.tables, c.s.claim);
        return carry_out(srv, c, login_cannot_start());
    }
    srv.doors++;
    if (c.deadline) loop_cancel(srv.loop, c.deadline);
    c.deadline = 0;
    leave_login_set(srv, c);
    session_set_idle_limit(c.s, srv.idle_ms);
    record_login(srv, c);
}

void host_input(Server& srv, Connection& c, const std::string& in) {
    if (c.busy || c.login.stage == LoginStage::leaving) return;  // one thing at a time
    if (c.s.host_one_key) {
        c.s.editor.skip_enter = true;  // "y" and Enter: the Enter is no answer to what follows
        carry_out(srv, c, login_key(c.login, in.empty() ? '\0' : in[0]));
    } else {
        carry_out(srv, c, login_line(c.login, in));
    }
}

void after_input(Server& srv, Connection& c) {
    if (!c.logged_in && login_junk(c.login, c.s.editor.strays)) {
        LoginReply r;
        r.request = Request::hang_up;
        r.why = "sent no telnet";
        r.offence = r.junk = true;
        carry_out(srv, c, r);
    }
}

void replay_time_up(Server& srv, Connection& c) {
    c.deadline = 0;
    LoginReply r = login_time_up();
    r.offence = false;  // the caller has played
    carry_out(srv, c, r);
}

void door_ended(Server& srv, Connection& c, DoorOutcome outcome) {
    srv.doors--;
    node_release(*srv.tables, c.s.claim);  // free while "Play again?" is asked
    c.s.label = "connection " + std::to_string(c.id);
    if (c.s.caller.gone || srv.stopping || outcome == DoorOutcome::logged_off ||
        outcome == DoorOutcome::ended) {
        if (outcome == DoorOutcome::logged_off) caller_print(c.s, "\r\nGoodbye!\r\n");
        close_connection(srv, c);
        return;
    }
    c.s.on_host_input = for_connection(srv, c, host_input);
    carry_out(srv, c, login_door_ended(c.login, outcome == DoorOutcome::crashed));
    c.deadline = loop_timer(srv.loop, c.id, srv.login_ms, for_connection(srv, c, replay_time_up));
}

// --- accepting --------------------------------------------------------------------

std::string address_text(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, host, sizeof host);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, host, sizeof host);
    std::string text = host;
    if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos)
        text = text.substr(7);  // an IPv4 caller on an IPv6 socket
    return text;
}

// Refuses a connection: one short line, or a plain close.
void refuse(Server& srv, int fd, const Source& source, Verdict v) {
    static const char* const kLines[] = {
        "",  // admit
        "Too many connections from your address; please call again later.",
        "Too many connections from your address; please try again in a minute.",
        "Too many unfinished logins from your address; please call again later.",
        "",  // past the total: a plain close
    };
    static const Tally kTallies[] = {Tally::unfinished, Tally::refused_source, Tally::refused_rate,
                                     Tally::refused_penalty, Tally::refused_total};
    size_t k = static_cast<size_t>(v);
    std::string line = std::string(kLines[k]) + (*kLines[k] ? "\r\n" : "");
    if (!line.empty()) send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
    admission_tally(srv.admission, now_ms(), source.address, kTallies[k]);
}

void login_deadline(Server& srv, Connection& c) {
    c.deadline = 0;
    c.ending = Tally::timed_out;
    carry_out(srv, c, login_time_up());
}

void open_connection(Server& srv, int fd, const Source& source) {
    auto conn = std::make_unique<Connection>();
    Connection& c = *conn;
    session_open(srv.loop, c.s);
    c.id = c.s.id;
    c.fd = fd;
    c.source = source;
    srv.connections[c.id] = std::move(conn);
    c.s.tables = srv.tables;
    c.s.label = "connection " + std::to_string(c.id);
    c.s.quiet = true;
    c.s.door_spec = srv.door;
    c.s.caller.address = source.address;
    c.s.user.linefeed = 'Y';
    c.s.editor.echo_linefeed = true;
    c.s.on_host_input = for_connection(srv, c, host_input);
    c.s.after_host_input = for_connection(
        srv, c, [](Server& s, Connection& conn, NodeSession&) { after_input(s, conn); });
    c.s.on_door_end = for_connection(
        srv, c,
        [](Server& s, Connection& conn, NodeSession&, DoorOutcome o) { door_ended(s, conn, o); });
    c.s.on_caller_gone = for_connection(
        srv, c, [](Server& s, Connection& conn, NodeSession&) { close_connection(s, conn); });
    int one = 1, send_buffer = kSocketSendBuffer, receive_buffer = kSocketReceiveBuffer;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    caller_attach(c.s, CallerKind::telnet, fd, fd);
    c.deadline = loop_timer(srv.loop, c.id, srv.login_ms, for_connection(srv, c, login_deadline));
    carry_out(srv, c, login_greeting(c.login));
    caller_flush(c.s);  // may find the caller gone: then nothing above is left armed
}

void resume_accepting(Server& srv) {
    if (srv.listen_watch) loop_set_events(srv.loop, srv.listen_watch, POLLIN);
}

// Takes one waiting connection; 0 when there was none.
int accept_one(Server& srv) {
    sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    int fd = accept4(srv.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: the waiting connections stay in the
            // backlog for a moment instead of waking the loop for ever.
            loop_set_events(srv.loop, srv.listen_watch, 0);
            loop_timer(srv.loop, kLoopHost, kAcceptPauseMs, [&srv] { resume_accepting(srv); });
        }
        return 0;
    }
    Source source = source_of(srv.admission.config, address_text(peer));
    if (srv.doors >= srv.max_nodes) {
        std::string line = "All nodes are busy; please call again later.\r\n";
        send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        close(fd);
        admission_tally(srv.admission, now_ms(), source.address, Tally::all_busy);
        return 1;
    }
    Verdict v = admission_ask(srv.admission, now_ms(), source, static_cast<uint32_t>(srv.random()));
    if (v != Verdict::admit) {
        refuse(srv, fd, source, v);
        return 1;
    }
    open_connection(srv, fd, source);
    return 1;
}

void tidy(Server& srv) {
    int64_t now = now_ms();
    for (const std::string& line : admission_tally_lines(srv.admission, now, srv.stopping))
        log_line("%s", line.c_str());
    admission_tidy(srv.admission, now);
    if (!srv.stopping) loop_timer(srv.loop, kLoopHost, kTidyMs, [&srv] { tidy(srv); });
}

void shut_down(Server& srv, int sig) {
    if (srv.stopping) return;
    srv.stopping = true;
    log_line("signal %d: ending every node", sig);
    if (srv.listen_watch) loop_unwatch(srv.loop, srv.listen_watch);
    srv.listen_watch = 0;
    close(srv.listen_fd);
    tidy(srv);
    std::vector<int> ids;
    for (auto& [id, conn] : srv.connections)
        ids.push_back(id);
    for (int id : ids) {
        Connection* c = find(srv, id);
        if (c == nullptr) continue;
        if (c->s.door_running) {
            caller_print(c->s, "\r\n*** The server is shutting down; your pilot is saved. ***\r\n");
            door_end_order(c->s, "the server is shutting down");
        } else {
            carry_out(srv, *c, login_shutting_down());
        }
    }
    if (srv.connections.empty()) srv.loop.stop = true;
}

// --- starting -----------------------------------------------------------------------

int listen_on(const std::string& spec, int& fd, std::string& shown, std::string& err) {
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
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        err = "cannot listen on " + spec + ": " + gai_strerror(rc);
        return 0;
    }
    fd = -1;
    for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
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
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    int bound_port = bound.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    shown = address_text(bound) + ":" + std::to_string(bound_port);
    return 1;
}

// Room for a descriptor per caller, door link and door process: the soft
// limit goes up to the hard one.
void raise_descriptor_limit() {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

void watch_host_events(Server& srv, int sig_fd) {
    srv.listen_watch = loop_watch(srv.loop, kLoopHost, srv.listen_fd, POLLIN, [&srv](short) {
        for (int i = 0; i < 64 && !srv.stopping && accept_one(srv); i++) {
        }
    });
    loop_watch(srv.loop, kLoopHost, srv.worker.event_fd, POLLIN,
               [&srv](short) { worker_collect(srv.worker); });
    loop_watch(srv.loop, kLoopHost, sig_fd, POLLIN, [&srv, sig_fd](short) {
        signalfd_siginfo si;
        while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
            if (si.ssi_signo != SIGHUP) shut_down(srv, static_cast<int>(si.ssi_signo));
    });
    loop_timer(srv.loop, kLoopHost, kTidyMs, [&srv] { tidy(srv); });
}

}  // namespace

int serve(Tables& tables, const ServeSettings& settings, std::string& err) {
    Server srv;
    srv.tables = &tables;
    srv.door = settings.door;
    srv.idle_ms = settings.idle_ms;
    srv.max_nodes = settings.max_nodes;
    srv.login_ms = settings.login_ms;
    srv.admission.config = settings.admission;
    tables_sweep(tables);
    if (!tables_grow(tables, static_cast<uint32_t>(srv.max_nodes) + 1, err)) return 0;
    std::string registry = registry_path_for(tables.path);
    {
        Registry check;
        if (!registry_open(check, registry, err)) return 0;
        registry_close(check);
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);  // before the threads start: they inherit it
    signal(SIGPIPE, SIG_IGN);
    int sig_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    raise_descriptor_limit();

    std::string shown;
    if (!listen_on(settings.listen, srv.listen_fd, shown, err)) return 0;
    if (!worker_start(srv.worker, registry, kWorkerThreads, err)) return 0;
    log_line("listening on %s, %d nodes, game directory %s", shown.c_str(), srv.max_nodes,
             settings.game_dir.c_str());
    watch_host_events(srv, sig_fd);
    loop_run(srv.loop);
    worker_stop(srv.worker);
    log_line("server stopped");
    return 1;
}

}  // namespace skyhost
