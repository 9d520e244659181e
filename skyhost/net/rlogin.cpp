#include "skyhost/net/rlogin.h"

#include <sys/socket.h>

#include <algorithm>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/net/listener.h"
#include "skyhost/net/rlogin_input.h"
#include "skyhost/registry/bbs_members.h"

namespace skyhost {

namespace {

constexpr int64_t kMembersReadMs = 10000;
constexpr int64_t kSecretWaitMs = 50;  // for another caller's check of the same secret
constexpr size_t kMaxHeader =
    1 + kMaxRloginClientUser + 1 + kMaxRloginServerUser + 1 + kMaxRloginTerminal + 1;

// The refusals' lines. Before the server's NUL a line begins with 1, as
// RLOGIN servers say that a connection is refused.
const char* const kNotMember = "This server takes RLOGIN callers from its member BBSes only.";
const char* const kNoRoom =
    "Your BBS can bring no more new pilots here for now; please tell your sysop.";
const char* const kNoTag =
    "RLOGIN callers come here as [TAG]name, the tag naming their BBS; ask your sysop.";

// What the front door keeps for a connection (Connection::front).
struct RloginCaller {
    std::string header;  // what came before the session began
    int watch = 0;
    int timer = 0;
    RloginArrival arrival;
    RloginMember member;  // a copy: the list may be read again meanwhile
    std::string secret;   // the client-user field of a member with a secret, until the answer
    ~RloginCaller() {
        sodium_memzero(secret.data(), secret.size());
        sodium_memzero(header.data(), header.size());  // a header cut off holds a secret too
    }
};

RloginCaller& rlogin_of(Connection& c) {
    return *static_cast<RloginCaller*>(c.front.get());
}

void send_now(int fd, const std::string& bytes) {
    send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// --- the member list -----------------------------------------------------------------

std::vector<RloginMember> usable_members(const std::vector<BbsMember>& stored, int default_nodes,
                                         int max_nodes) {
    std::vector<RloginMember> members;
    for (const BbsMember& b : stored) {
        RloginMember m;
        m.tag = b.tag;
        m.secret_hash = b.secret_hash;
        m.nodes = std::clamp(b.nodes > 0 ? b.nodes : default_nodes, 1, max_nodes);
        for (const std::string& text : b.from) {
            Netblock block;
            if (parse_netblock(text, block)) m.from.push_back(block);
        }
        members.push_back(m);
    }
    return members;
}

void read_members_later(Server& srv);

void read_members(Server& srv) {
    RloginDoor* door = srv.rlogin_door;
    Server* server = &srv;
    int defaults = door->default_nodes, max_nodes = srv.max_nodes;
    worker_post(srv.worker, kLoopHost, "bbs members", [server, defaults, max_nodes](Registry& r) {
        std::vector<BbsMember> stored;
        std::string err;
        if (!registry_list_members(r, stored, err)) {
            log_line("%s", err.c_str());
            return;
        }
        std::vector<RloginMember> members = usable_members(stored, defaults, max_nodes);
        worker_return(server->worker, [server, members] {
            if (server->rlogin_door) server->rlogin_door->members = members;
        });
    });
    read_members_later(srv);
}

void read_members_later(Server& srv) {
    if (!srv.stopping)
        loop_timer(srv.loop, kLoopHost, kMembersReadMs, [&srv] { read_members(srv); });
}

bool member_has(const RloginMember& m, const Netblock& address) {
    for (const Netblock& b : m.from)
        if (netblock_contains(b, address)) return true;
    return false;
}

// Before admission: only a member's address is served, and its logins in
// progress are bounded by its members' quotas instead of the per-source
// caps. It is its own source, whatever --netblock groups.
int classify(Server& srv, Source& source, std::string& refusal) {
    Netblock address;
    int quota = 0;
    if (parse_netblock(source.address, address))
        for (const RloginMember& m : srv.rlogin_door->members)
            if (member_has(m, address)) quota += m.nodes;
    if (quota == 0) {
        refusal = std::string("\x01") + kNotMember + "\r\n";
        admission_tally(srv.admission, now_ms(), source.address, Tally::not_member);
        return 0;
    }
    source.key = source.address;
    source.member_logins = std::min(quota, srv.max_nodes);
    return 1;
}

// --- the secret ------------------------------------------------------------------------

std::string keyed_hash(const RloginDoor& door, const std::string& secret) {
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), door.key, sizeof door.key);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

bool seen_before(const RloginDoor& door, const RloginMember& m, const std::string& secret) {
    auto it = door.seen.find(to_lower(m.tag));
    if (it == door.seen.end() || it->second.first != m.secret_hash) return false;
    std::string mine = keyed_hash(door, secret);
    return sodium_memcmp(mine.data(), it->second.second.data(), mine.size()) == 0;
}

// --- the session -------------------------------------------------------------------------

// Ends a connection whose session has begun with one line.
void refuse(Server& srv, Connection& c, const std::string& line, Tally tally) {
    caller_print(c.s.caller, line);
    connection_end(srv, c, tally, nullptr);
}

std::string line_of(const char* text) {
    return std::string("\r\n") + text + "\r\n";
}

void member_checked(Server& srv, Connection& c, Check result, const UserRecord& user) {
    RloginCaller& rc = rlogin_of(c);
    auto checking = srv.rlogin_door->checking.find(to_lower(rc.member.tag));
    if (checking != srv.rlogin_door->checking.end() && checking->second == c.id)
        srv.rlogin_door->checking.erase(checking);
    switch (result) {
        case Check::accepted:
            break;
        case Check::refused:
            return refuse(srv, c, line_of(kNotMember), Tally::refused_bbs);
        case Check::busy:
            return refuse(srv, c, line_of("The server is busy; please try again in a moment."),
                          Tally::unfinished);
        case Check::locked_out:
            return refuse(srv, c, login_locked_out().text, Tally::refused_bbs);
        case Check::no_room:
            return refuse(srv, c, line_of(kNoRoom), Tally::member_accounts);
    }
    if (!rc.member.secret_hash.empty()) {
        RloginDoor& door = *srv.rlogin_door;
        door.seen[to_lower(rc.member.tag)] = {rc.member.secret_hash, keyed_hash(door, rc.secret)};
        sodium_memzero(rc.secret.data(), rc.secret.size());
        rc.secret.clear();
    }
    connection_logged_in(srv, c, user);
    std::string ahead = rc.header;  // typed before the session began
    rc.header.clear();
    if (!ahead.empty() && !c.closing)
        caller_receive(c.s.caller, reinterpret_cast<const unsigned char*>(ahead.data()),
                       ahead.size());
}

// Checks the caller against its member: the secret (unless it matched
// before) and the account. While another caller's check of the member's
// secret runs, this one waits for its answer, so that callers of a member
// arriving at once cost one slow hash, not one each.
void check_caller(Server& srv, Connection& c) {
    RloginCaller& rc = rlogin_of(c);
    RloginDoor& door = *srv.rlogin_door;
    bool check = !rc.member.secret_hash.empty() && !seen_before(door, rc.member, rc.secret);
    if (check) {
        std::string key = to_lower(rc.member.tag);
        auto it = door.checking.find(key);
        if (it != door.checking.end() && it->second != c.id &&
            connection_find(srv, it->second) != nullptr) {
            loop_timer(srv.loop, c.id, kSecretWaitMs, for_connection(srv, c, check_caller));
            return;
        }
        door.checking[key] = c.id;
    }
    connection_check_member(srv, c, rc.member.tag, rc.arrival.name, check ? &rc.secret : nullptr,
                            member_checked);
}

// The header is whole and is RLOGIN: the session begins (the server's NUL,
// the request for the window size), then the caller is checked.
void begin_session(Server& srv, Connection& c, const RloginHeader& h) {
    RloginCaller& rc = rlogin_of(c);
    loop_unwatch(srv.loop, rc.watch);
    loop_cancel(srv.loop, rc.timer);
    rc.watch = rc.timer = 0;
    send_now(c.fd, std::string(1, '\0'));
    send(c.fd, "\x80", 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL);
    c.login.stage = LoginStage::game;  // no dialogue before the game: keys wait
    c.s.caller.protocol = rlogin_protocol();
    caller_attach(c.s.caller, CallerKind::stream, c.fd, c.fd);
    Netblock address;
    parse_netblock(c.source.address, address);
    rc.arrival = rlogin_arrival(srv.rlogin_door->members, address, h);
    if (!rc.arrival.refusal.empty())
        return refuse(srv, c, line_of(rc.arrival.refusal.c_str()), Tally::refused_bbs);
    rc.member = *rc.arrival.member;
    rc.arrival.member = &rc.member;
    c.bbs = rc.member.tag;
    c.bbs_nodes = rc.member.nodes;
    c.s.caller.terminal_type = rc.arrival.terminal_type;
    if (!connection_node_free(srv, c))
        return refuse(srv, c, login_all_busy().text, Tally::all_busy);
    if (!rc.member.secret_hash.empty()) rc.secret = h.client_user;  // remembered once it matched
    check_caller(srv, c);
}

void header_input(Server& srv, Connection& c, short) {
    RloginCaller& rc = rlogin_of(c);
    char buf[512];
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return connection_end(srv, c, Tally::unfinished, nullptr);
    rc.header.append(buf, static_cast<size_t>(n));
    RloginHeader h;
    size_t used = 0;
    int whole = rlogin_header(rc.header, h, used);
    if (whole < 0) return connection_end(srv, c, Tally::no_rlogin, "sent no RLOGIN");
    sodium_memzero(buf, sizeof buf);
    if (whole == 0) return;
    sodium_memzero(rc.header.data(), used);  // the secret goes no further than the check
    rc.header.erase(0, used);
    begin_session(srv, c, h);
    sodium_memzero(h.client_user.data(), h.client_user.size());
}

void header_time_up(Server& srv, Connection& c) {
    rlogin_of(c).timer = 0;
    connection_end(srv, c, Tally::timed_out, "login time");
}

void take_caller(Server& srv, const Source& source, int fd) {
    Connection& c = connection_start(srv, source, fd, WayIn::rlogin);
    auto rc = std::make_shared<RloginCaller>();
    c.front = rc;
    // Until the session begins, what the dialogue says (the login time, a
    // shutdown) goes straight to the socket.
    c.s.caller.out_fd = fd;
    c.s.caller.socket = true;
    rc->watch = loop_watch(srv.loop, c.id, fd, POLLIN, for_connection(srv, c, header_input));
    rc->timer = loop_timer(srv.loop, c.id, std::min(kRloginHeaderMs, srv.login_ms - 1),
                           for_connection(srv, c, header_time_up));
}

// "ansi/38400" is a terminal type; "xtrn=CODE" (with a speed or not) names
// a door instead. "" when it may come in, else the refusal.
std::string terminal_field(const std::string& field, std::string& terminal_type) {
    std::string value = field.substr(0, field.find('/'));
    terminal_type.clear();
    if (to_lower(value).rfind("xtrn=", 0) != 0) {
        terminal_type = value;
        return "";
    }
    std::string code = value.substr(5);
    if (iequals(code, kRloginDoorCode)) return "";
    std::string shown;
    for (char ch : code.substr(0, 16))
        shown += ch >= 0x20 && ch < 0x7F ? ch : '?';
    return "There is no door " + shown + " here; this server runs " + kRloginDoorCode + ".";
}

}  // namespace

int rlogin_header(const std::string& bytes, RloginHeader& h, size_t& used) {
    if (bytes.empty()) return 0;
    if (bytes[0] != '\0') return -1;
    const size_t limits[3] = {kMaxRloginClientUser, kMaxRloginServerUser, kMaxRloginTerminal};
    std::string* fields[3] = {&h.client_user, &h.server_user, &h.terminal};
    size_t at = 1;
    for (int i = 0; i < 3; i++) {
        size_t end = bytes.find('\0', at);
        size_t length = (end == std::string::npos ? bytes.size() : end) - at;
        if (length > limits[i]) return -1;
        if (end == std::string::npos) return 0;
        fields[i]->assign(bytes, at, length);
        at = end + 1;
    }
    used = at;
    return 1;
}

RloginArrival rlogin_arrival(const std::vector<RloginMember>& members, const Netblock& address,
                             const RloginHeader& h) {
    RloginArrival a;
    const std::string& user = h.server_user;
    size_t close = user.find(']');
    if (user.empty() || user[0] != '[' || close == std::string::npos) {
        a.refusal = kNoTag;
        return a;
    }
    std::string tag = user.substr(1, close - 1);
    for (const RloginMember& m : members)
        if (iequals(m.tag, tag) && member_has(m, address)) a.member = &m;
    if (a.member == nullptr) {
        a.refusal = kNotMember;
        return a;
    }
    a.name = user.substr(close + 1);
    std::string problem = member_name_problem(a.member->tag, a.name);
    if (!problem.empty()) {
        a.member = nullptr;
        a.refusal = "Your name cannot be used here. " + problem;
        return a;
    }
    a.refusal = terminal_field(h.terminal, a.terminal_type);
    if (!a.refusal.empty()) a.member = nullptr;
    return a;
}

int rlogin_load_members(RloginDoor& door, Registry& r, int max_nodes, std::string& err) {
    std::vector<BbsMember> stored;
    if (!registry_list_members(r, stored, err)) return 0;
    door.members = usable_members(stored, door.default_nodes, max_nodes);
    randombytes_buf(door.key, sizeof door.key);
    return 1;
}

int rlogin_listen(Server& srv, RloginDoor& door, const std::string& spec, std::string& shown,
                  std::string& err) {
    srv.rlogin_door = &door;
    if (!listener_open(srv, srv.rlogin, spec, shown, err, take_caller, classify)) return 0;
    read_members_later(srv);
    return 1;
}

void rlogin_close(Server& srv) {
    listener_close(srv, srv.rlogin);
}

}  // namespace skyhost
