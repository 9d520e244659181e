#include "skyhost/net/telnet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "skyhost/net/sockets.h"

namespace skyhost {

namespace {

constexpr int64_t kAcceptPauseMs = 100;  // when the process is out of descriptors
constexpr int kAcceptsPerWake = 64;      // then the loop serves the others

void resume_accepting(Server& srv) {
    if (srv.telnet.watch) loop_set_events(srv.loop, srv.telnet.watch, POLLIN);
}

// Takes one waiting connection; 0 when there was none.
int accept_one(Server& srv) {
    sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    int fd = accept4(srv.telnet.fd, reinterpret_cast<sockaddr*>(&peer), &len,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: the waiting connections stay in the
            // backlog for a moment instead of waking the loop for ever.
            loop_set_events(srv.loop, srv.telnet.watch, 0);
            loop_timer(srv.loop, kLoopHost, kAcceptPauseMs, [&srv] { resume_accepting(srv); });
        }
        return 0;
    }
    Source source = source_of(srv.admission.config, address_text(peer));
    std::string refusal;
    if (!connection_admit(srv, source, refusal)) {
        if (!refusal.empty()) send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        close(fd);
        return 1;
    }
    caller_socket_options(fd);
    connection_open(srv, source, CallerKind::telnet, fd);
    return 1;
}

}  // namespace

int telnet_listen(Server& srv, const std::string& spec, std::string& shown, std::string& err) {
    if (!listen_on(spec, srv.telnet.fd, shown, err)) return 0;
    srv.telnet.watch = loop_watch(srv.loop, kLoopHost, srv.telnet.fd, POLLIN, [&srv](short) {
        for (int i = 0; i < kAcceptsPerWake && !srv.stopping && accept_one(srv); i++) {
        }
    });
    return 1;
}

void telnet_close(Server& srv) {
    if (srv.telnet.watch) loop_unwatch(srv.loop, srv.telnet.watch);
    srv.telnet.watch = 0;
    close(srv.telnet.fd);
}

}  // namespace skyhost
