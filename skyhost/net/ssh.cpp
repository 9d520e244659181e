// The SSH front door (ssh.h). An SSH login, step by step, as this file
// reads from the top:
// 1. take_caller: the listener has admitted a caller (connection_admit);
//    its connection starts (connection_start, the login time runs), the
//    caller is attached as a carried one, libssh takes the socket, and the
//    session is lent to a key exchange's thread (ssh_kex.h).
// 2. kex_back: the exchange is done; the socket is watched on the loop,
//    and its events run libssh (socket_event) until the connection ends.
// 3. auth_request: each authentication request, one at a time. The
//    new-user name gets in without a credential; a password or a key is
//    checked with the dialogue's rules (connection_check_password,
//    connection_check_key: the delays, the counts, the log's line), and
//    answered when the check comes back (password_checked, key_checked).
// 4. shell_started: the shell is the game; the pty's terminal and the
//    locale go to the dialogue, which goes on as any front door's
//    (connection_logged_in, or connection_sign_up for the new-user name).
// 5. The game: the channel carries the caller's keys (channel_input) and
//    the output queue (channel_write, channel_writable), with
//    back-pressure (set_reading).
// 6. link_ended: the end the link saw; a hang-up in the game ends the
//    door (the caller is lost), before it the connection ends counted
//    (connection_end).
// Everything here runs on the loop's thread.
#include "skyhost/net/ssh.h"

#include <cassert>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/net/listener.h"

namespace skyhost {

namespace {

// What the SSH front door keeps for a connection (Connection::front).
struct SshCaller {
    SshLink link;
    int watch = 0;
    bool new_caller = false;  // logged in with the new-user name: signs up
    bool banner_sent = false;
    bool failed_out = false;  // the third wrong password: the connection ends
    UserRecord user;          // once logged in
    std::string farewell = "Goodbye.";
    ~SshCaller() { ssh_link_close(link, farewell); }
};

SshCaller& ssh_of(Connection& c) {
    return *static_cast<SshCaller*>(c.front.get());
}

void update_watch(Server& srv, Connection& c) {
    SshCaller& sc = ssh_of(c);
    if (!c.closing && sc.watch) loop_set_events(srv.loop, sc.watch, ssh_link_poll_events(sc.link));
}

void answer(Server& srv, Connection& c, SshAnswer a) {
    ssh_link_answer(ssh_of(c).link, a);
    update_watch(srv, c);
}

void set_hooks(Server& srv, Connection& c, SshCaller& sc);
void socket_event(Server& srv, Connection& c, short revents);

// --- 1. the caller arrives ----------------------------------------------------------

// The session is lent to a key exchange's thread first; the socket is
// watched here once it is back (kex_back).
void take_caller(Server& srv, const Source& source, int fd) {
    Connection& c = connection_start(srv, source, -1, WayIn::ssh);  // libssh owns the socket
    auto sc = std::make_shared<SshCaller>();
    c.front = sc;
    set_hooks(srv, c, *sc);
    caller_attach(c.s.caller, CallerKind::carried, -1, -1);
    std::string err;
    if (!ssh_link_accept(srv.ssh_door->server, fd, sc->link, err)) {
        log_line("SSH: %s", err.c_str());
        return connection_end(srv, c, Tally::unfinished, nullptr);
    }
    SshKex* kex = &srv.ssh_door->kex;
    sc->link.cancel_lent = [kex, id = c.id] { ssh_kex_cancel(*kex, id); };
    ssh_kex_lend(*kex, c.id, ssh_link_lend(sc->link), sc->link.budget);
}

// --- 2. its key exchange comes back -----------------------------------------------------

// Sessions back from their key exchanges: each goes on with its
// connection, or is freed when the connection is gone.
void kex_back(Server& srv) {
    for (KexOutcome& o : ssh_kex_collect(srv.ssh_door->kex)) {
        Connection* c = connection_find(srv, o.owner);
        if (c == nullptr || !c->front) {
            ssh_kex_free(o.session);
            continue;
        }
        SshCaller& sc = ssh_of(*c);
        ssh_link_back(sc.link, o.back);
        if (!c->closing && !sc.link.ended)
            sc.watch =
                loop_watch(srv.loop, c->id, ssh_link_fd(sc.link), ssh_link_poll_events(sc.link),
                           for_connection(srv, *c, socket_event));
    }
}

void socket_event(Server& srv, Connection& c, short revents) {
    SshCaller& sc = ssh_of(c);
    if (c.s.door_running) ssh_link_game_begins(sc.link);
    ssh_link_event(sc.link, revents);
    update_watch(srv, c);
}

// --- 3. authentication ------------------------------------------------------------------

void password_checked(Server& srv, Connection& c, Check result, const UserRecord& user);
void key_offer_checked(Server& srv, Connection& c, Check result, const UserRecord&);
void key_checked(Server& srv, Connection& c, Check result, const UserRecord& user);

// Before the first answer: who may come in, shown by the client.
void send_banner(SshDoor& door, SshCaller& sc) {
    if (sc.banner_sent) return;
    sc.banner_sent = true;
    ssh_link_banner(sc.link, "Sky-Raid. New callers: log in with the name " + door.new_user +
                                 " to sign up.\r\n");
}

void auth_request(Server& srv, Connection& c, SshAuthRequest& req) {
    SshDoor& door = *srv.ssh_door;
    SshCaller& sc = ssh_of(c);
    send_banner(door, sc);
    if (iequals(req.user, door.new_user)) {
        // The new-user name needs no credential (whatever password is
        // typed is dropped): the sign-up asks for one inside the channel.
        sc.new_caller = req.kind == SshAuth::none || req.kind == SshAuth::password;
        return answer(srv, c, sc.new_caller ? SshAnswer::accept : SshAnswer::refuse);
    }
    if (req.kind == SshAuth::none || sc.failed_out || !name_problem(req.user).empty())
        return answer(srv, c, SshAnswer::refuse);
    switch (req.kind) {
        case SshAuth::password:
            connection_check_password(srv, c, req.user, req.password, password_checked);
            break;
        case SshAuth::key_offer:
            connection_check_key(srv, c, req.user, req.key.blob, false, key_offer_checked);
            break;
        case SshAuth::key:
            connection_check_key(srv, c, req.user, req.key.blob, true, key_checked);
            break;
        case SshAuth::none:
            break;
    }
}

// Three wrong passwords end the connection as in the dialogue: the third
// gets no answer (a client would only ask for a fourth), and a moment
// later the connection ends with the dialogue's line as its disconnect
// message and a penalty for the source.
void fail_out(Server& srv, Connection& c) {
    connection_end(srv, c, Tally::failed_out, "failed logins");
}

void password_checked(Server& srv, Connection& c, Check result, const UserRecord& user) {
    SshCaller& sc = ssh_of(c);
    if (result == Check::accepted) {
        sc.user = user;
        return answer(srv, c, SshAnswer::accept);
    }
    if (result == Check::refused && c.login.failures >= kMaxFailures) {
        sc.failed_out = true;  // nothing more is read: the request stays unanswered
        sc.farewell = "Too many failed logins; goodbye.";
        loop_timer(srv.loop, c.id, kFailureHangUpMs, for_connection(srv, c, fail_out));
        return;
    }
    answer(srv, c, SshAnswer::refuse);
    if (result == Check::locked_out) {
        sc.farewell = "Too many failed logins for this name; please call again later.";
        connection_end(srv, c, Tally::unfinished, nullptr);
    }
}

void key_offer_checked(Server& srv, Connection& c, Check result, const UserRecord&) {
    answer(srv, c, result == Check::accepted ? SshAnswer::key_ok : SshAnswer::refuse);
}

void key_checked(Server& srv, Connection& c, Check result, const UserRecord& user) {
    if (result == Check::accepted) ssh_of(c).user = user;
    answer(srv, c, result == Check::accepted ? SshAnswer::accept : SshAnswer::refuse);
}

// --- 4. the shell is the game -------------------------------------------------------------

// The shell is the game: the terminal and the locale go to the dialogue,
// which asks no box-line question.
void shell_started(Server& srv, Connection& c) {
    SshCaller& sc = ssh_of(c);
    const SshTerminal& t = sc.link.terminal;
    c.s.caller.terminal_type = t.term;
    c.s.caller.width = t.width;
    c.s.caller.height = t.height;
    c.login.locale = t.locale;
    c.login.ask_charset = false;
    if (sc.new_caller)
        connection_sign_up(srv, c);
    else
        connection_logged_in(srv, c, sc.user);
}

// --- 5. the game's bytes ----------------------------------------------------------------

void channel_input(Server&, Connection& c, const char* data, size_t n) {
    caller_input(c.s.caller, reinterpret_cast<const unsigned char*>(data), n);
}

long channel_write(Connection& c, const char* data, size_t n) {
    SshCaller& sc = ssh_of(c);
    if (!sc.link.shell) return c.closing ? -1 : 0;  // nothing is shown before the shell
    return ssh_link_write(sc.link, data, n, c.closing);
}

void channel_writable(Server& srv, Connection& c) {
    caller_flush(c.s.caller);
    update_watch(srv, c);
}

// Reading on again: what waited is handed over from the loop's top level.
void set_reading(Server& srv, Connection& c, bool reading) {
    ssh_link_set_reading(ssh_of(c).link, reading);
    if (reading)
        loop_timer(srv.loop, c.id, 0, for_connection(srv, c, [](Server& s, Connection& conn) {
                       socket_event(s, conn, 0);
                   }));
}

// --- 6. the end -----------------------------------------------------------------------

// The end the link saw: a hang-up in the game saves the pilot (the door's
// end closes the connection); before it, the end is counted.
void link_ended(Server& srv, Connection& c, SshEnd kind, const std::string& why) {
    SshCaller& sc = ssh_of(c);
    if (c.s.door_running) return caller_lost(c.s.caller, why.c_str());
    if (sc.failed_out) return fail_out(srv, c);
    switch (kind) {
        case SshEnd::junk:
            return connection_end(srv, c, Tally::no_ssh, "sent no SSH");
        case SshEnd::refused:
            return connection_end(srv, c, Tally::failed_out, "too many requests");
        case SshEnd::closed:
            return connection_end(srv, c, c.ending, nullptr);
    }
}

// --- the hooks that tie the link to the steps ------------------------------------------

void set_hooks(Server& srv, Connection& c, SshCaller& sc) {
    sc.link.on_auth = for_connection(srv, c, auth_request);
    sc.link.on_shell = for_connection(srv, c, shell_started);
    sc.link.on_input = for_connection(srv, c, channel_input);
    sc.link.on_writable = for_connection(srv, c, channel_writable);
    sc.link.on_end = for_connection(srv, c, link_ended);
    sc.link.linger = [server = &srv](int fd) { linger_close(server->loop, server->lingering, fd); };
    Server* server = &srv;
    int id = c.id;
    // Also while the connection closes: its last words go out then.
    c.s.caller.carried.write = [server, id](const char* data, size_t n) -> long {
        auto it = server->connections.find(id);
        if (it == server->connections.end()) return -1;
        long taken = channel_write(*it->second, data, n);
        update_watch(*server, *it->second);
        return taken;
    };
    c.s.caller.carried.set_reading = for_connection(srv, c, set_reading);
}

}  // namespace

int ssh_door_start(SshDoor& door, const std::string& key_dir, std::string& err) {
    if (!host_keys_ensure(key_dir, door.keys, err)) return 0;
    for (const HostKey& k : door.keys)
        log_line("SSH host key %s%s (%s)", host_key_text(k).c_str(), k.created ? ", made now" : "",
                 k.path.c_str());
    return ssh_server_start(door.server, door.keys, err) && ssh_kex_start(door.kex, err);
}

void ssh_door_stop(SshDoor& door) {
    ssh_kex_stop(door.kex);
    ssh_server_stop(door.server);
    host_keys_free(door.keys);
}

int ssh_listen(Server& srv, SshDoor& door, const std::string& spec, std::string& shown,
               std::string& err) {
    srv.ssh_door = &door;
    door.kex_watch = loop_watch(srv.loop, kLoopHost, door.kex.event_fd, POLLIN,
                                [&srv](short) { kex_back(srv); });
    return listener_open(srv, srv.ssh, spec, shown, err, take_caller);
}

void ssh_close(Server& srv) {
    listener_close(srv, srv.ssh);
}

}  // namespace skyhost
