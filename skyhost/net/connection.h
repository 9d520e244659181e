// The connection model that every front door shares. A front door (the
// telnet one, telnet.cpp; the SSH one, ssh.cpp) takes a caller from the
// network, asks connection_admit whether the caller may come in, starts
// its connection (connection_start), attaches the caller its way and
// greets it (connection_greet), or, when the caller authenticates before
// the dialogue, as over SSH, checks it and goes on with
// connection_logged_in or connection_sign_up. From there on every
// connection is the same:
// a node session (node/session.h) whose caller is that stream, the
// dialogue before the game (login.h) with its limits (admission.h, the
// login time, the registry's queues), a node only while a door runs, and
// "Play again?" after it.
//
// A connection is owned by the server's table and addressed by its id,
// which is also its session's owner id on the loop: every timer, watch,
// job result and dialogue callback holds the id and looks the connection
// up. Closing is the one way out: it cancels everything the connection
// armed and leaves the object to be destroyed at the loop's top level.
//
// Contracts, for every function below: the server's loop thread calls it,
// and nothing blocks (the registry's work goes to the workers, whose
// answers come back on the loop); a callback it is given runs on the loop
// later, never from inside the call, and never once the connection is
// gone. A Connection& it takes is an open one (found by its id, not
// closing).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "skyhost/core/loop.h"
#include "skyhost/net/admission.h"
#include "skyhost/net/linger.h"
#include "skyhost/net/login.h"
#include "skyhost/node/session.h"
#include "skyhost/registry/reserved_names.h"
#include "skyhost/registry/worker.h"

namespace skyhost {

struct WebDoor;
struct RloginDoor;

// What a sign-up's registry job and its connection share: the account is
// written only while the caller can still be told so.
struct SignUpTicket {
    enum class State { hashing, writing, abandoned };
    std::mutex mutex;
    State state = State::hashing;
};

// One caller's connection, from its admission to its close, by whatever
// front door it came.
struct Connection {
    int id = 0;   // its session's owner id
    int fd = -1;  // the caller's descriptor, closed when the connection ends
    Source source;
    NodeSession s;
    Login login;
    bool in_login = true;  // counted among the logins in progress
    bool logged_in = false;
    bool busy = false;  // a registry job or a failure delay is under way
    bool closing = false;
    int deadline = 0;  // the login time, or the play-again question's
    Tally ending = Tally::unfinished;
    // A member BBS's caller (net/rlogin.h): the member's tag and node
    // quota. Its doors count against the quota, and it never takes one of
    // the nodes the server keeps for its own callers (Server::reserve).
    std::string bbs;
    int bbs_nodes = 0;
    // What the front door keeps for the connection besides its descriptor
    // (the SSH session): freed with the connection, after every watch and
    // timer of the connection is gone.
    std::shared_ptr<void> front;
    std::shared_ptr<SignUpTicket> sign_up;  // while a sign-up's job runs
};

// A front door's listening socket.
struct Listener {
    int fd = -1;
    int watch = 0;
};

// The upper bounds of the loop's lag histogram, in seconds (+Inf beyond).
inline constexpr double kLagBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025,
                                        0.05,  0.1,    0.25,  0.5,  1.0};
constexpr size_t kLagBuckets = std::size(kLagBounds) + 1;
constexpr size_t kWaysIn = static_cast<size_t>(WayIn::count);

// What the server counts for serve --metrics (net/metrics.h), since its
// start; the rest of what it shows is read from the state it has anyway.
struct ServerMetrics {
    std::array<uint64_t, kWaysIn> logins{}, failed_logins{};  // by the caller's front door
    uint64_t doors_started = 0;
    std::array<uint64_t, 4> doors_ended{};  // by DoorOutcome
    // The loop's lag: how late a timer of its own runs, every kLagTickMs
    // while metrics are served: a count per bucket of kLagBounds (not
    // cumulative), the sum and the count.
    std::array<uint64_t, kLagBuckets> lag{};
    double lag_sum_s = 0;
    uint64_t lag_count = 0;
    // The registry, counted on a worker now and then; -1 until the first.
    int64_t registry_users = -1, numbers_free = -1;
};

// The state of one server: every connection, and what they share.
struct Server {
    Loop loop;
    Tables* tables = nullptr;
    DoorSpec door;
    int64_t idle_ms = 0;  // of a caller in the game
    Worker worker;
    Admission admission;
    Listener telnet;  // the telnet front door (telnet.h)
    Listener ssh;     // the SSH front door (ssh.h)
    struct SshDoor* ssh_door = nullptr;
    Listener rlogin;  // the RLOGIN front door (rlogin.h)
    RloginDoor* rlogin_door = nullptr;
    WebDoor* web = nullptr;  // the web front door, when it runs (web.h)
    int web_watch = 0;
    int max_nodes = 16;
    int64_t login_ms = 30000;
    int doors = 0;                         // doors running
    int reserve = 0;                       // nodes that member BBSes' callers never take
    std::map<std::string, int> bbs_doors;  // doors running, by member tag
    bool stopping = false;
    int penalty_lines = 0;  // written since penalty_lines_since
    int64_t penalty_lines_since = 0;
    std::map<int, std::unique_ptr<Connection>> connections;
    Lingering lingering;  // sockets whose last words are on their way (linger.h)
    ServerMetrics metrics;
    Listener metrics_listener;                   // serve --metrics (metrics.h)
    struct MetricsDoor* metrics_door = nullptr;  // its scrapes in progress
    ReservedNames reserved;                      // names no caller may sign up with
    std::mt19937 random{std::random_device{}()};
};

// The server is stopping and nothing is left to wait for (no connection,
// no socket lingering): the loop ends.
void server_stop_when_idle(Server& srv);

// The open connection with this id, or nullptr (also while it closes).
Connection* connection_find(Server& srv, int id);

// A callback of a connection: holds its id, finds it when it runs, and
// does nothing once it is gone.
template <class F>
auto for_connection(Server& srv, const Connection& c, F f) {
    return [&srv, id = c.id, f](auto&&... args) {
        if (Connection* found = connection_find(srv, id))
            f(srv, *found, std::forward<decltype(args)>(args)...);
    };
}

// 1 when a new caller from `source` may come in: it then counts among the
// logins in progress until its door starts or it closes. Else 0, and the
// refusal is counted, with the line to show before the close in `refusal`
// ("" for a plain close).
int connection_admit(Server& srv, const Source& source, std::string& refusal);
// 1 when a door could start for the connection now: a node of the pool,
// and for a member BBS's caller one within the member's quota and outside
// the nodes the server reserves.
bool connection_node_free(const Server& srv, const Connection& c);
// Starts the connection of an admitted caller (connection_admit said 1;
// not while the server stops): its session opens on the loop, its id is
// its session's, and the login time runs from here. `fd`
// is the caller's descriptor, closed when the connection ends (-1 when a
// library owns it). The front door then attaches the caller its way
// (caller_attach, telnet_attach, a protocol of its own) and either greets
// it (connection_greet) or authenticates it first (the checks below).
// `way_in` is the front door's (its caller's NodeUser and the metrics).
Connection& connection_start(Server& srv, const Source& source, int fd, WayIn way_in);
// The dialogue begins for an attached caller: the greeting goes out (and
// may find the caller gone: then the connection closes).
void connection_greet(Server& srv, Connection& c);

// Checks a front door does with the dialogue's rules: a password check
// waits while failed logins delay the account or the address, a wrong
// password counts against both (and among c.login.failures), and a good
// password or key logs the user in (the log's line; the connection leaves
// the logins in progress). `done` runs on the loop with the answer, and
// never once the connection is gone.
enum class Check {
    accepted,
    refused,
    busy,        // the registry cannot take the check now: try again
    locked_out,  // failed logins delay checks past the login time left
    no_room,     // a member BBS may make no new account now (its bounds)
};
using CheckDone = std::function<void(Server&, Connection&, Check, const UserRecord&)>;
void connection_check_password(Server& srv, Connection& c, const std::string& name,
                               const std::string& password, CheckDone done);
// The key whose blob is `blob` (registry/user_keys.h) for the user `name`;
// without `log_in` only whether it may log in (a key offered before it
// signs).
void connection_check_key(Server& srv, Connection& c, const std::string& name,
                          const std::string& blob, bool log_in, CheckDone done);
// A caller whose member BBS vouches for it (net/rlogin.h): the user
// "[TAG]name" of the registry, made on its first arrival. With `secret`
// set, the member's secret is checked first, as a password is (its
// account is "[TAG]": the dialogue's delays and counts); without, the
// front door knows the member has none or has seen the secret already.
// A good answer logs the user in (the log's line); a new name past the
// member's bounds of new accounts answers no_room; a registry that cannot
// take or do the work now answers busy.
void connection_check_member(Server& srv, Connection& c, const std::string& tag,
                             const std::string& name, const std::string* secret, CheckDone done);
// The dialogue after a front door's login (the user checked by one of the
// checks above): the character set, then the game (or "already on line").
void connection_logged_in(Server& srv, Connection& c, const UserRecord& user);
// The dialogue for a caller who came in to sign up.
void connection_sign_up(Server& srv, Connection& c);
// Ends a connection the front door gives up on: before a login it is
// counted as `ending`, and `offence` (when not null) begins a penalty for
// its source, as the log says it.
void connection_end(Server& srv, Connection& c, Tally ending, const char* offence);
// The one way a connection ends (a running door gets the end order first,
// and its end comes back here): nothing once it is closing.
void connection_close(Server& srv, Connection& c);
// The server is stopping: a door gets the end order, a caller still
// logging in is told goodbye.
void connections_shut_down(Server& srv);

}  // namespace skyhost
