#include "skyhost/net/connection.h"

#include <sodium.h>
#include <unistd.h>

#include <cassert>
#include <vector>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/registry/bbs_members.h"
#include "skyhost/registry/registry.h"
#include "skyhost/registry/user_keys.h"

namespace skyhost {

namespace {

constexpr int kPenaltyLinesPerMinute = 30;  // the rest are counted

// Null also for a connection that is closing, so late results and shutdown skip it.
Connection* find(Server& srv, int id) {
    return connection_find(srv, id);
}

// --- ending a connection --------------------------------------------------------

void leave_login_set(Server& srv, Connection& c) {
    // The flag makes this safe to repeat: logged_in, start_game and close_connection can each call
    // it for one connection, yet admission_leave must run once per admitted login or the counts
    // drift.
    if (!c.in_login) return;
    c.in_login = false;
    admission_leave(srv.admission, c.source);
}

void destroy(Server& srv, int id) {
    auto it = srv.connections.find(id);
    if (it == srv.connections.end()) return;
    Connection& c = *it->second;
    node_release(*srv.tables, c.s.claim);  // free before the caller sees the close
    linger_close(srv.loop, srv.lingering, c.fd);
    if (c.logged_in)
        log_line("%s: \"%s\" left (%s)", c.s.label.c_str(), c.login.user.name.c_str(),
                 c.source.address.c_str());
    srv.connections.erase(it);
    server_stop_when_idle(srv);
}

// 1 when the sign-up of the connection is abandoned (or there is none), 0
// when its account is being written already.
int signup_abandon(Connection& c) {
    if (!c.sign_up) return 1;
    std::lock_guard<std::mutex> lock(c.sign_up->mutex);
    if (c.sign_up->state == SignUpTicket::State::writing) return 0;
    c.sign_up->state = SignUpTicket::State::abandoned;
    return 1;
}

// The one way a connection ends. A running door gets the end order first;
// its end comes back here.
void close_connection(Server& srv, Connection& c) {
    if (c.closing) return;
    if (c.s.door_running) {
        caller_lost(c.s.caller, "closed by the host");
        return;
    }
    c.closing = true;
    signup_abandon(c);
    caller_flush(c.s.caller);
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
    // Must be read before admission_offence, which may itself begin a penalty; afterwards a new
    // penalty could not be told from one already running.
    bool serving = admission_penalty_left(srv.admission, now, c.source) > 0;
    int64_t penalty = admission_offence(srv.admission, now, c.source);
    if (penalty <= 0 || serving) return;
    if (now - srv.penalty_lines_since >= 60000) {
        srv.penalty_lines_since = now;
        srv.penalty_lines = 0;
    }
    // The count is compared before it is raised, so values 0 to 29 are logged and the 31st penalty
    // of the window goes to the tally instead.
    if (srv.penalty_lines++ >= kPenaltyLinesPerMinute) {
        admission_tally(srv.admission, now, c.source.address, Tally::penalised);
        return;
    }
    // Rounded up to whole seconds: 1000 ms gives 1, 1500 ms gives (1500 + 999) / 1000 = 2.
    log_line("penalty: %s refused for %lld s (%s)", c.source.key.c_str(),
             static_cast<long long>((penalty + 999) / 1000), why);
}

// --- carrying out the dialogue's replies -----------------------------------------

void carry_out(Server& srv, Connection& c, const LoginReply& r);

// Prepares the editor for the answer the reply wants. A reply that wants nothing leaves the editor
// as it was; otherwise the partly typed line is dropped so it cannot run into the new answer, and
// a max_length of 0 means kMaxLoginLine.
void ask(Connection& c, const LoginReply& r) {
    if (r.want == Want::nothing) return;
    c.s.host_one_key = r.want == Want::key;
    c.s.editor.echo = r.want != Want::hidden_line;
    c.s.editor.max_length = r.max_length ? r.max_length : kMaxLoginLine;
    c.s.editor.line.clear();
}

// Ends the dialogue, at once or after a delay that gives the caller time to read the last text.
// During the delay the leaving stage and the cleared handler keep further input out of the
// dialogue.
void hang_up(Server& srv, Connection& c, const LoginReply& r) {
    c.login.stage = LoginStage::leaving;
    c.s.on_host_input = nullptr;
    if (r.junk) c.ending = Tally::junk;
    // Set after junk, so a reply with both flags is tallied as failed_out. close_connection uses
    // c.ending only for callers who never logged in.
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

// A member's new name past the member's bounds (JobResult::status).
constexpr int kNoRoom = 2;

struct JobResult {
    int status = 0;  // found: 1/0/-1; checks, hashes and sign-ups: 1 or 0
    UserRecord user;
    std::string err;
    std::string hash;  // a sign-up's password, hashed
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
    srv.metrics.failed_logins[static_cast<size_t>(c.s.user.way_in)]++;
    admission_tally(srv.admission, now_ms(), c.source.address, Tally::failed_login);
    if (note.lockout_started)
        log_line("lockout: failed logins for \"%s\" (%d) or from %s; checks now wait %lld s",
                 c.login.name.c_str(), note.account_failures, c.source.key.c_str(),
                 static_cast<long long>(note.wait_ms / 1000));
}

void logged_in(Server& srv, Connection& c, const UserRecord& u) {
    c.logged_in = true;
    c.s.quiet = false;
    srv.metrics.logins[static_cast<size_t>(c.s.user.way_in)]++;
    leave_login_set(srv, c);
    log_line("\"%s\" logged in from %s (account %lld)", u.name.c_str(), c.source.address.c_str(),
             static_cast<long long>(u.id));
}

// A quick answer for a user who is on line already; the claim of the node
// checks again, in the same step.
LoginReply welcome(Server& srv, Connection& c, const UserRecord& u) {
    int on_node = tables_find_user(*srv.tables, u.handle);
    if (on_node < 0) return login_checked(c.login, true, u);
    // login_checked is not called on this path, so the user is stored here; start_game and the log
    // line in destroy read it.
    c.login.user = u;
    return login_on_line(c.login, on_node);
}

// Turns the check's result into the dialogue's next reply. A failure is not counted here:
// carry_out does that when the reply has failed_login set, and counting in both places would
// double the delays.
LoginReply password_checked(Server& srv, Connection& c, const JobResult& res) {
    if (!res.status) return login_checked(c.login, false, res.user);
    login_succeeded(srv.admission, c.login.name);
    logged_in(srv, c, res.user);
    return welcome(srv, c, res.user);
}

// The log-in comes before the reply is made, so a new user has already left the login set when
// carry_out acts on it.
LoginReply user_created(Server& srv, Connection& c, const JobResult& res) {
    if (res.status) {
        log_line("new account \"%s\" (account %lld) from %s", res.user.name.c_str(),
                 static_cast<long long>(res.user.id), c.source.address.c_str());
        logged_in(srv, c, res.user);
    }
    return login_created(c.login, res.status == 1, res.user, res.err);
}

// Why the caller may not sign the name it gave up now; "" when it may.
std::string sign_up_problem(Server& srv, const Connection& c) {
    reserved_names_refresh(srv.reserved);
    if (name_reserved(srv.reserved, c.login.name)) return "That name is reserved.";
    SignUpVerdict v = signup_ask(srv.admission, now_ms(), c.source);
    if (v == SignUpVerdict::allowed) return "";
    admission_tally(srv.admission, now_ms(), c.source.address, Tally::refused_signup);
    return v == SignUpVerdict::source_spent
               ? "Too many new accounts from your address; please try again later."
               : "No more new accounts can be made this hour; please try again later.";
}

void job_done(Server& srv, Connection& c, Request kind, const JobResult& res) {
    c.login.terminal_type = c.s.caller.terminal_type;  // what the telnet client said by now
    std::string no_sign_up =
        kind == Request::find_user && res.status == 0 ? sign_up_problem(srv, c) : "";
    if (!no_sign_up.empty())
        carry_out(srv, c, login_no_sign_up(c.login, no_sign_up));
    else if (kind == Request::find_user)
        carry_out(srv, c, login_found(c.login, res.status, res.user));
    else if (kind == Request::check_password)
        carry_out(srv, c, password_checked(srv, c, res));
    else
        carry_out(srv, c, user_created(srv, c, res));
    caller_flush(c.s.caller);
}

using JobDone = std::function<void(Server&, Connection&, const JobResult&)>;

// Runs `work` on a worker thread for the connection; its result comes back
// to `done` on the loop if the connection is still there. 0 when the
// queue has too many jobs waiting (nothing is queued). The queue is the
// source's unless `queue` names another.
int post_work(Server& srv, Connection& c, std::function<JobResult(Registry&)> work, JobDone done,
              const std::string& queue = "") {
    Server* server = &srv;
    int id = c.id;
    const std::string& key = queue.empty() ? c.source.key : queue;
    int posted = worker_post(srv.worker, c.id, key, [server, id, work, done](Registry& r) {
        JobResult res = work(r);
        worker_return(server->worker, [server, id, done, res] {
            if (Connection* found = find(*server, id)) {
                found->busy = false;
                done(*server, *found, res);
            }
        });
    });
    c.busy = posted != 0;
    return posted;
}

// The dialogue's request `kind` for the name and secret of c.login, whose
// secret is then forgotten here; the worker's copy is zeroed after use.
int post_job(Server& srv, Connection& c, Request kind, JobDone done) {
    std::string name = c.login.name, secret = c.login.secret;
    // Wiped before clear(), which only sets the length to zero and leaves the bytes in memory.
    // With the secret gone from c.login, another check needs it entered again.
    sodium_memzero(c.login.secret.data(), c.login.secret.size());
    c.login.secret.clear();
    int posted = post_work(
        srv, c,
        [kind, name, secret](Registry& r) mutable { return run_job(r, kind, name, secret); },
        std::move(done));
    sodium_memzero(secret.data(), secret.size());
    return posted;
}

// Posts a request whose result goes to job_done. If the source's queue is full, the dialogue's
// busy reply is carried out at once instead.
void post_dialogue_job(Server& srv, Connection& c, Request kind) {
    if (!post_job(srv, c, kind, [kind](Server& s, Connection& conn, const JobResult& res) {
            job_done(s, conn, kind, res);
        }))
        carry_out(srv, c, login_server_busy(c.login));
}

// A password check waits while failed logins delay the account or the
// address; 0 when the wait would outlast the login time (nothing is
// checked then).
int check_after_wait(Server& srv, Connection& c, std::function<void(Server&, Connection&)> check) {
    // The longer the failures go on, the sooner this gives up: a wait of 8000 ms with 5000 ms of
    // login time left returns 0, while one of 2000 ms arms the timer and returns 1. A return of 1
    // thus means that the check has run or will run, not that it succeeded.
    int64_t wait = login_wait_ms(srv.admission, now_ms(), c.login.name, c.source);
    if (wait <= 0) {
        check(srv, c);
        return 1;
    }
    if (wait >= loop_timer_left(srv.loop, c.deadline)) return 0;
    // Holds back input during the wait, so name and secret in c.login stay as they were for the
    // check. The check has to go through post_work, which sets the flag anew.
    c.busy = true;
    loop_timer(srv.loop, c.id, wait,
               for_connection(srv, c, [check](Server& s, Connection& conn) { check(s, conn); }));
    return 1;
}

// The dialogue's password check: wait if failures demand it, then post the job. If the wait would
// outlast the deadline, the caller gets the locked-out reply without the registry being asked.
void check_password(Server& srv, Connection& c) {
    if (!check_after_wait(srv, c, [](Server& s, Connection& conn) {
            post_dialogue_job(s, conn, Request::check_password);
        }))
        carry_out(srv, c, login_locked_out());
}

// A front door's check of a password or key has its answer: a good one
// logs the user in (unless it only asked), a wrong password counts against
// the account and the address.
void front_door_checked(Server& srv, Connection& c, const JobResult& res, bool password,
                        bool log_in, const CheckDone& done) {
    if (res.status == 1) {
        if (log_in) {
            // Uses c.login.name, the name that was checked and under which failures are counted,
            // to forget the account's failures. When log_in is false none of this happens and the
            // connection stays in the login set.
            login_succeeded(srv.admission, c.login.name);
            logged_in(srv, c, res.user);
            c.login.user = res.user;
        }
        done(srv, c, Check::accepted, res.user);
        return;
    }
    if (password) {
        c.login.failures++;
        count_failed_login(srv, c);
    }
    // A negative status means the lookup itself could not be done, so the front door hears busy
    // rather than a refusal of the key.
    done(srv, c, res.status < 0 ? Check::busy : Check::refused, res.user);
}

// A sign-up hashes the password (the slow part) and then writes the
// account, in one job, but writes it only while the caller can still be
// told so: a hang-up or the server's stop during the hashing abandons the
// sign-up (signup_abandon), and a stop that comes while the account is
// being written waits for the answer (connections_shut_down), which the
// caller sees before the goodbye.
void post_sign_up(Server& srv, Connection& c) {
    signup_made(srv.admission, now_ms(), c.source);
    std::string name = c.login.name, secret = c.login.secret;
    sodium_memzero(c.login.secret.data(), c.login.secret.size());
    c.login.secret.clear();
    auto ticket = std::make_shared<SignUpTicket>();
    auto work = [ticket, name, secret](Registry& r) mutable {
        JobResult res;
        std::string hash;
        res.status = registry_hash(r, secret, hash);
        sodium_memzero(secret.data(), secret.size());
        if (!res.status) res.err = "The password could not be hashed.";
        bool write = res.status == 1;
        if (write) {
            std::lock_guard<std::mutex> lock(ticket->mutex);
            write = ticket->state == SignUpTicket::State::hashing;
            ticket->state = write ? SignUpTicket::State::writing : ticket->state;
        }
        if (write) res.status = registry_create_hashed(r, name, hash, res.user, res.err);
        sodium_memzero(hash.data(), hash.size());
        return res;
    };
    auto written = [](Server& s, Connection& conn, const JobResult& res) {
        conn.sign_up.reset();
        job_done(s, conn, Request::create_user, res);
    };
    if (post_work(srv, c, work, written))
        c.sign_up = ticket;
    else
        carry_out(srv, c, login_server_busy(c.login));
    sodium_memzero(secret.data(), secret.size());
}

void start_game(Server& srv, Connection& c);

void count_door(Server& srv, const Connection& c, int change) {
    srv.doors += change;
    if (c.bbs.empty()) return;
    int& held = srv.bbs_doors[c.bbs];
    held += change;
    if (held <= 0) srv.bbs_doors.erase(c.bbs);
}

void carry_out(Server& srv, Connection& c, const LoginReply& r) {
    if (!r.text.empty()) caller_print(c.s.caller, r.text);
    if (r.failed_login) count_failed_login(srv, c);
    ask(c, r);
    switch (r.request) {
        case Request::find_user:
            post_dialogue_job(srv, c, r.request);
            break;
        case Request::create_user:  // no account for a caller who could not play
            if (!connection_node_free(srv, c))
                carry_out(srv, c, login_all_busy());
            else if (std::string why = sign_up_problem(srv, c); !why.empty())
                carry_out(srv, c, login_no_sign_up(c.login, why));
            else
                post_sign_up(srv, c);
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
    std::string charset = c.login.remember_charset ? charset_name(c.s.caller.charset) : "";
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
    if (!connection_node_free(srv, c)) return carry_out(srv, c, login_all_busy());
    NodeUser& u = c.s.user;
    u.name = u.handle = c.login.user.handle.substr(0, kMaxNameLength);
    u.account = std::to_string(c.login.user.id);
    u.linefeed = 'Y';
    u.graphics = 1;
    u.via = c.bbs;  // a member BBS's caller's tag
    c.s.caller.charset = c.login.charset;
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
    count_door(srv, c, 1);
    srv.metrics.doors_started++;
    if (c.deadline) loop_cancel(srv.loop, c.deadline);
    c.deadline = 0;
    leave_login_set(srv, c);
    session_set_idle_limit(c.s, srv.idle_ms);
    record_login(srv, c);
}

// One key or one finished line from the caller goes to the dialogue. Input that arrives while a
// job or wait is pending is dropped, not queued.
void host_input(Server& srv, Connection& c, const std::string& in) {
    if (c.busy || c.login.stage == LoginStage::leaving) return;  // one thing at a time
    if (c.s.host_one_key) {
        c.s.editor.skip_enter = true;  // "y" and Enter: the Enter is no answer to what follows
        carry_out(srv, c, login_key(c.login, in.empty() ? '\0' : in[0]));
    } else {
        carry_out(srv, c, login_line(c.login, in));
    }
}

// Runs after each piece of input and looks at the editor's count of strays. It builds its own
// hang-up reply so that tally and penalty follow the usual path through hang_up; logged-in callers
// are exempt.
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
    // The timer has fired, so its id is forgotten; start_game would otherwise try to cancel it.
    c.deadline = 0;
    LoginReply r = login_time_up();
    r.offence = false;  // the caller has played
    carry_out(srv, c, r);
}

void door_ended(Server& srv, Connection& c, DoorOutcome outcome) {
    count_door(srv, c, -1);
    srv.metrics.doors_ended[static_cast<size_t>(outcome)]++;
    node_release(*srv.tables, c.s.claim);  // free while "Play again?" is asked
    c.s.label = "connection " + std::to_string(c.id);
    // A member BBS's caller goes back to the BBS.
    if (c.s.caller.gone || srv.stopping || outcome == DoorOutcome::logged_off ||
        outcome == DoorOutcome::ended || !c.bbs.empty()) {
        if (outcome == DoorOutcome::logged_off) caller_print(c.s.caller, "\r\nGoodbye!\r\n");
        close_connection(srv, c);
        return;
    }
    c.s.on_host_input = for_connection(srv, c, host_input);
    carry_out(srv, c, login_door_ended(c.login, outcome == DoorOutcome::crashed));
    c.deadline = loop_timer(srv.loop, c.id, srv.login_ms, for_connection(srv, c, replay_time_up));
}

void login_deadline(Server& srv, Connection& c) {
    c.deadline = 0;
    // Set before the reply is carried out, because hang_up may close at once and the tally is
    // taken then. hang_up can still replace it with junk or failed_out.
    c.ending = Tally::timed_out;
    carry_out(srv, c, login_time_up());
}

}  // namespace

// --- what the front doors and the server call --------------------------------------

void server_stop_when_idle(Server& srv) {
    if (srv.stopping && srv.connections.empty() && srv.lingering.count == 0) srv.loop.stop = true;
}

bool connection_node_free(const Server& srv, const Connection& c) {
    if (srv.doors >= srv.max_nodes) return false;
    if (c.bbs.empty()) return true;
    auto it = srv.bbs_doors.find(c.bbs);
    int held = it == srv.bbs_doors.end() ? 0 : it->second;
    return held < c.bbs_nodes && srv.doors < srv.max_nodes - srv.reserve;
}

Connection* connection_find(Server& srv, int id) {
    auto it = srv.connections.find(id);
    return it == srv.connections.end() || it->second->closing ? nullptr : it->second.get();
}

// Decides before any Connection exists. A return of 1 means admission already counts a login in
// progress, so a connection must follow whose end gives it back; 0 leaves the text to send,
// possibly empty, in refusal.
int connection_admit(Server& srv, const Source& source, std::string& refusal) {
    // The refusals' lines, by verdict: one short line, or a plain close.
    static const char* const kLines[] = {
        "",  // admit
        "Too many connections from your address; please call again later.",
        "Too many connections from your address; please try again in a minute.",
        "Too many unfinished logins from your address; please call again later.",
        "",  // past the total: a plain close
    };
    // Both tables are indexed by Verdict and must keep its order: refuse_rate is 2, which picks
    // the "in a minute" line and Tally::refused_rate. The first entries are only placeholders, as
    // admit returns earlier.
    static const Tally kTallies[] = {Tally::unfinished, Tally::refused_source, Tally::refused_rate,
                                     Tally::refused_penalty, Tally::refused_total};
    // Tested before admission_ask, so a caller turned away by full nodes uses up neither a login
    // slot nor the source's connections per minute.
    if (srv.doors >= srv.max_nodes) {
        refusal = "All nodes are busy; please call again later.\r\n";
        admission_tally(srv.admission, now_ms(), source.address, Tally::all_busy);
        return 0;
    }
    Verdict v = admission_ask(srv.admission, now_ms(), source, static_cast<uint32_t>(srv.random()));
    if (v == Verdict::admit) return 1;
    size_t k = static_cast<size_t>(v);
    refusal = std::string(kLines[k]) + (*kLines[k] ? "\r\n" : "");
    admission_tally(srv.admission, now_ms(), source.address, kTallies[k]);
    return 0;
}

Connection& connection_start(Server& srv, const Source& source, int fd, WayIn way_in) {
    assert(!srv.stopping && "a connection started while the server stops");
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
    c.s.user.way_in = way_in;
    c.s.user.address = source.address.substr(0, kAddressSize - 1);
    c.s.editor.echo_linefeed = true;
    c.s.on_host_input = for_connection(srv, c, host_input);
    c.s.after_host_input = for_connection(
        srv, c, [](Server& s, Connection& conn, NodeSession&) { after_input(s, conn); });
    c.s.on_door_end = for_connection(
        srv, c,
        [](Server& s, Connection& conn, NodeSession&, DoorOutcome o) { door_ended(s, conn, o); });
    c.s.on_caller_gone = for_connection(
        srv, c, [](Server& s, Connection& conn, NodeSession&) { close_connection(s, conn); });
    c.deadline = loop_timer(srv.loop, c.id, srv.login_ms, for_connection(srv, c, login_deadline));
    return c;
}

void connection_greet(Server& srv, Connection& c) {
    carry_out(srv, c, login_greeting(c.login));
    caller_flush(c.s.caller);  // may find the caller gone: then nothing above is left armed
}

void connection_check_password(Server& srv, Connection& c, const std::string& name,
                               const std::string& password, CheckDone done) {
    assert(!c.closing && done);
    c.login.name = name;
    c.login.secret = password;
    auto check = [done](Server& s, Connection& conn) {
        auto answered = [done](Server& s2, Connection& conn2, const JobResult& res) {
            front_door_checked(s2, conn2, res, true, true, done);
        };
        if (!post_job(s, conn, Request::check_password, answered))
            done(s, conn, Check::busy, UserRecord{});
    };
    if (!check_after_wait(srv, c, check)) {
        sodium_memzero(c.login.secret.data(), c.login.secret.size());
        c.login.secret.clear();
        done(srv, c, Check::locked_out, UserRecord{});
    }
}

void connection_check_key(Server& srv, Connection& c, const std::string& name,
                          const std::string& blob, bool log_in, CheckDone done) {
    assert(!c.closing && done);
    c.login.name = name;
    auto work = [name, blob](Registry& r) {
        JobResult res;
        res.status = registry_find_by_key(r, name, blob, res.user);
        return res;
    };
    auto answered = [done, log_in](Server& s, Connection& conn, const JobResult& res) {
        front_door_checked(s, conn, res, false, log_in, done);
    };
    if (!post_work(srv, c, work, answered)) done(srv, c, Check::busy, UserRecord{});
}

void connection_check_member(Server& srv, Connection& c, const std::string& tag,
                             const std::string& name, const std::string* secret, CheckDone done) {
    assert(!c.closing && done);
    c.login.name = "[" + tag + "]";  // the account whose failures the secret counts
    bool check_secret = secret != nullptr;
    std::string given = check_secret ? *secret : "";
    auto work = [tag, name, check_secret, given](Registry& r) mutable {
        JobResult res;
        res.status = check_secret ? registry_member_secret_matches(r, tag, given) : 1;
        sodium_memzero(given.data(), given.size());
        if (res.status == 1) {
            int made = registry_member_user(r, tag, name, res.user, res.err);
            res.status = made == 0 ? kNoRoom : made;
        }
        return res;
    };
    auto answered = [done, check_secret](Server& s, Connection& conn, const JobResult& res) {
        if (res.status == kNoRoom) return done(s, conn, Check::no_room, res.user);
        if (res.status < 0 && !res.err.empty())
            log_line("%s: %s", conn.s.label.c_str(), res.err.c_str());
        front_door_checked(s, conn, res, check_secret, true, done);
    };
    // The hashing work of a secret is the source's; the rest one queue a
    // caller, since a member's address carries every caller of the member.
    std::string queue = check_secret ? "" : member_user_name(tag, name);
    auto post = [work, answered, queue, done](Server& s, Connection& conn) {
        if (!post_work(s, conn, work, answered, queue)) done(s, conn, Check::busy, UserRecord{});
    };
    if (!check_secret) return post(srv, c);
    if (!check_after_wait(srv, c, post)) done(srv, c, Check::locked_out, UserRecord{});
}

void connection_logged_in(Server& srv, Connection& c, const UserRecord& user) {
    c.login.terminal_type = c.s.caller.terminal_type;
    carry_out(srv, c, welcome(srv, c, user));
    caller_flush(c.s.caller);
}

void connection_sign_up(Server& srv, Connection& c) {
    c.login.terminal_type = c.s.caller.terminal_type;
    carry_out(srv, c, login_new_caller(c.login));
    caller_flush(c.s.caller);
}

// Lets a front door end a connection with its own reason. A null offence means no penalty, and
// after a login both arguments are ignored.
void connection_end(Server& srv, Connection& c, Tally ending, const char* offence) {
    if (c.closing) return;
    if (!c.logged_in) {
        c.ending = ending;
        if (offence) penalise(srv, c, offence);
    }
    close_connection(srv, c);
}

void connection_close(Server& srv, Connection& c) {
    close_connection(srv, c);
}

void connections_shut_down(Server& srv) {
    std::vector<int> ids;
    for (auto& [id, conn] : srv.connections)
        ids.push_back(id);
    for (int id : ids) {
        Connection* c = find(srv, id);
        if (c == nullptr || !signup_abandon(*c)) continue;  // its answer comes first
        if (c->s.door_running) {
            caller_print(c->s.caller,
                         "\r\n*** The server is shutting down; your pilot is saved. ***\r\n");
            door_end_order(c->s, "the server is shutting down");
        } else {
            carry_out(srv, *c, login_shutting_down());
        }
    }
}

}  // namespace skyhost
