#include "skyhost/modes/single.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/terminal.h"
#include "skyhost/net/telnet_stream.h"

namespace skyhost {

void no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

namespace {

// The caller's node session on `loop`, on the caller's descriptors.
void open_session(Loop& loop, NodeSession& s, HostSetup& h, const SingleCaller& c,
                  const NodeClaim& claim) {
    session_open(loop, s);
    s.tables = &h.tables;
    s.claim = claim;
    s.user = c.user;
    s.caller.charset = c.charset;
    s.label = "node " + std::to_string(claim.node);
    s.door_spec = h.door;
    s.caller.address = c.address;
    s.caller.terminal_type = c.terminal_type;
    if (c.bbs_socket)
        telnet_attach(s.caller, c.in_fd, TelnetMode::stripped);
    else
        caller_attach(s.caller, CallerKind::stream, c.in_fd, c.out_fd);
    no_delay(c.in_fd);  // standard input and output may be a socket too
    no_delay(c.out_fd);
}

// Claims the caller's node in one step with the check that the user is on
// none. While the wanted node is held by a door that is still ending (the
// node is busy, or the same user is still on it), the claim is tried again
// for up to c.node_wait_ms.
ClaimResult claim_node(HostSetup& h, const SingleCaller& c, NodeClaim& claim, std::string& err) {
    constexpr int64_t kRetryMs = 50;
    int64_t started = now_ms();
    for (;;) {
        int on_node = -1;
        ClaimResult r = node_claim_user(h.tables, c.wanted_node, 1, c.user, claim, on_node, err);
        bool ending =
            c.wanted_node >= 0 &&
            (r == ClaimResult::busy || (r == ClaimResult::on_line && on_node == c.wanted_node));
        int64_t waited = now_ms() - started;
        if (!ending || waited >= c.node_wait_ms) {
            if (r == ClaimResult::claimed && waited >= kRetryMs)
                log_line("node %d: taken after %lld ms, once the door before had ended", claim.node,
                         static_cast<long long>(waited));
            return r;
        }
        struct timespec pause = {0, kRetryMs * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

// SIGHUP is the caller's hang-up; the others stop the host, and the door
// gets the end order.
void watch_signals(Loop& loop, NodeSession& s, int sig_fd) {
    loop_watch(loop, kLoopHost, sig_fd, POLLIN, [&s, sig_fd](short) {
        struct signalfd_siginfo si;
        while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
            if (si.ssi_signo == SIGHUP) {
                caller_lost(s.caller, "hang-up signal");
            } else {
                log_line("%s: signal %d", s.label.c_str(), static_cast<int>(si.ssi_signo));
                door_end_order(s, "the host was stopped");
            }
        }
    });
}

// Runs the door until it ends, or the caller leaves while none runs. The
// exit code of the mode: 1 when the door could not start or crashed.
int run_door(Loop& loop, NodeSession& s, const HostSetup& h, const SingleCaller& c) {
    DoorOutcome outcome = DoorOutcome::crashed;
    s.on_door_end = [&](NodeSession&, DoorOutcome o) {
        outcome = o;
        loop.stop = true;
    };
    s.on_caller_gone = [&](NodeSession&) { loop.stop = true; };
    if (!door_begin(s)) {
        caller_print(s.caller,
                     "\r\nThe game cannot be started right now; please tell the sysop.\r\n");
        caller_flush(s.caller);
        return 1;
    }
    session_set_idle_limit(s, h.idle_ms);
    if (c.minutes_left > 0) session_set_time_limit(s, c.minutes_left);
    loop_run(loop);
    caller_flush(s.caller);
    if (outcome == DoorOutcome::logged_off && c.bbs_socket)
        shutdown(c.in_fd, SHUT_RDWR);  // the caller's connection is closed
    return outcome == DoorOutcome::crashed ? 1 : 0;
}

}  // namespace

int run_single(HostSetup& h, SingleCaller& c) {
    // Signals the host turns into events of the loop; the door gets none of
    // them (it is in a session of its own and has its mask cleared).
    int sig_fd = loop_signal_fd({SIGTERM, SIGINT, SIGHUP, SIGQUIT});
    tables_sweep(h.tables);
    NodeClaim claim;
    std::string err;
    c.user.address = c.address.substr(0, kAddressSize - 1);
    ClaimResult claimed = claim_node(h, c, claim, err);
    if (claimed != ClaimResult::claimed) {
        log_line("refused %s: %s", c.user.name.c_str(), err.c_str());
        return fail(claimed == ClaimResult::on_line ? err + c.on_line_hint : err);
    }
    Loop loop;
    NodeSession s;
    bool raw = !c.bbs_socket && terminal_raw(c.in_fd);
    open_session(loop, s, h, c, claim);
    watch_signals(loop, s, sig_fd);
    int64_t started = now_ms();
    int code = run_door(loop, s, h, c);
    session_close(s);
    node_release(h.tables, s.claim);
    if (raw) terminal_restore();
    log_line("%s: session end, user \"%s\", %lld s", s.label.c_str(), c.user.name.c_str(),
             static_cast<long long>((now_ms() - started) / 1000));
    return code;
}

}  // namespace skyhost
