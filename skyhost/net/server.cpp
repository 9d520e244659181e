// The server's own life: its start, the signals that stop it, the counts
// it logs once a minute. The registry's slow password work runs on worker
// threads (registry/worker.h).
#include "skyhost/net/server.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/net/connection.h"
#include "skyhost/net/metrics.h"
#include "skyhost/net/rlogin.h"
#include "skyhost/net/ssh.h"
#include "skyhost/net/telnet.h"
#include "skyhost/net/web.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

namespace {

constexpr int kWorkerThreads = 2;
constexpr int64_t kTidyMs = 10000;  // tallies and forgotten penalties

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
    telnet_close(srv);
    ssh_close(srv);
    rlogin_close(srv);
    web_close(srv);
    metrics_close(srv);
    tidy(srv);
    connections_shut_down(srv);
    server_stop_when_idle(srv);
}

// Room for a descriptor per caller, door link and door process: the soft
// limit goes up to the hard one.
void raise_descriptor_limit() {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

// The tables file swept of nodes left by a crashed host, with room for
// every node, and a registry that opens (with the member BBSes, for an
// RLOGIN front door).
int prepare_files(Tables& tables, int max_nodes, RloginDoor* rlogin, std::string& registry,
                  std::string& err) {
    tables_sweep(tables);
    if (!tables_grow(tables, static_cast<uint32_t>(max_nodes) + 1, err)) return 0;
    registry = registry_path_for(tables.path);
    Registry check;
    if (!registry_open(check, registry, err)) return 0;
    int ok = rlogin == nullptr || rlogin_load_members(*rlogin, check, max_nodes, err);
    registry_close(check);
    return ok;
}

void watch_host_events(Server& srv, int sig_fd) {
    loop_watch(srv.loop, kLoopHost, srv.worker.event_fd, POLLIN,
               [&srv](short) { worker_collect(srv.worker); });
    loop_watch(srv.loop, kLoopHost, sig_fd, POLLIN, [&srv, sig_fd](short) {
        signalfd_siginfo si;
        while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
            if (si.ssi_signo != SIGHUP) shut_down(srv, static_cast<int>(si.ssi_signo));
    });
    loop_timer(srv.loop, kLoopHost, kTidyMs, [&srv] { tidy(srv); });
}

// The front doors the settings name: telnet, SSH, RLOGIN in any mix, and
// the web one beside them. The host keys live beside the registry.
int open_front_doors(Server& srv, SshDoor& door, RloginDoor& rlogin, const ServeSettings& settings,
                     std::string& err) {
    std::string shown;
    // The web page's and the metrics' lines come first: whoever waits for
    // the telnet or SSH line finds their ports named by then.
    if (!settings.web.listen.empty() && !web_listen(srv, settings.web, shown, err)) return 0;
    if (!settings.metrics.empty()) {
        if (!metrics_listen(srv, settings.metrics, shown, err)) return 0;
        log_line("metrics on http://%s/metrics", shown.c_str());
    }
    if (!settings.listen.empty()) {
        if (!telnet_listen(srv, settings.listen, shown, err)) return 0;
        log_line("listening on %s, %d nodes, game directory %s", shown.c_str(), srv.max_nodes,
                 settings.game_dir.c_str());
    }
    if (!settings.rlogin.empty()) {
        if (!rlogin_listen(srv, rlogin, settings.rlogin, shown, err)) return 0;
        log_line(
            "RLOGIN on %s for %zu member BBSes (a quota of %d nodes unless set, %d kept for "
            "the other front doors)",
            shown.c_str(), rlogin.members.size(), rlogin.default_nodes, srv.reserve);
    }
    if (settings.ssh.empty()) return 1;
    door.new_user = settings.ssh_new_user;
    if (!ssh_door_start(door, dir_of(srv.tables->path), err) ||
        !ssh_listen(srv, door, settings.ssh, shown, err))
        return 0;
    log_line("SSH on %s, %d nodes, game directory %s; new callers log in as %s", shown.c_str(),
             srv.max_nodes, settings.game_dir.c_str(), door.new_user.c_str());
    return 1;
}

}  // namespace

int serve(Tables& tables, const ServeSettings& settings, std::string& err) {
    Server srv;
    SshDoor ssh;
    RloginDoor rlogin;
    rlogin.default_nodes = std::max(1, settings.max_nodes / 4);
    srv.reserve = settings.reserve;
    srv.tables = &tables;
    srv.door = settings.door;
    srv.idle_ms = settings.idle_ms;
    srv.max_nodes = settings.max_nodes;
    srv.login_ms = settings.login_ms;
    srv.admission.config = settings.admission;
    reserved_names_init(srv.reserved, reserved_names_path_for(tables.path), settings.ssh_new_user);
    std::string registry;
    if (!prepare_files(tables, settings.max_nodes, settings.rlogin.empty() ? nullptr : &rlogin,
                       registry, err))
        return 0;
    // Before the threads start, so that they inherit the mask.
    int sig_fd = loop_signal_fd({SIGTERM, SIGINT, SIGHUP});
    raise_descriptor_limit();
    // The hashers are forked first, so that they hold no host key.
    srv.worker.game_dir = settings.game_dir;
    int ok = worker_start(srv.worker, registry, kWorkerThreads, err) &&
             open_front_doors(srv, ssh, rlogin, settings, err);
    if (ok) {
        srv.lingering.drained = [&srv] { server_stop_when_idle(srv); };
        watch_host_events(srv, sig_fd);
        loop_run(srv.loop);
        log_line("server stopped");
    }
    srv.lingering.closing = true;  // the loop runs no more
    web_end(srv);
    metrics_end(srv);
    worker_stop(srv.worker);
    srv.connections.clear();  // their SSH sessions before the SSH door's keys
    srv.rlogin_door = nullptr;
    ssh_door_stop(ssh);
    return ok;
}

}  // namespace skyhost
