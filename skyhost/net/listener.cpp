#include "skyhost/net/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "skyhost/net/sockets.h"

namespace skyhost {

namespace {

constexpr int64_t kAcceptPauseMs = 100;  // when the process is out of descriptors
constexpr int kAcceptsPerWake = 64;      // then the loop serves the others

// Takes one waiting connection; 0 when there was none.
int accept_one(Server& srv, Listener& l, const ListenerTake& take, const ListenerSource& classify) {
    sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    int fd = accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: the waiting connections stay in the
            // backlog for a moment instead of waking the loop for ever.
            loop_set_events(srv.loop, l.watch, 0);
            loop_timer(srv.loop, kLoopHost, kAcceptPauseMs, [&srv, &l] {
                if (l.watch) loop_set_events(srv.loop, l.watch, POLLIN);
            });
        }
        return 0;
    }
    Source source = source_of(srv.admission.config, address_text(peer));
    std::string refusal;
    if ((classify && !classify(srv, source, refusal)) || !connection_admit(srv, source, refusal)) {
        linger_close(srv.loop, srv.lingering, fd, refusal.data(), refusal.size());
        return 1;
    }
    caller_socket_options(fd);
    take(srv, source, fd);
    return 1;
}

}  // namespace

int listener_open(Server& srv, Listener& l, const std::string& spec, std::string& shown,
                  std::string& err, ListenerTake take, ListenerSource classify) {
    if (!listen_on(spec, l.fd, shown, err)) return 0;
    l.watch = loop_watch(srv.loop, kLoopHost, l.fd, POLLIN, [&srv, &l, take, classify](short) {
        for (int i = 0; i < kAcceptsPerWake && !srv.stopping && accept_one(srv, l, take, classify);
             i++) {
        }
    });
    return 1;
}

void listener_close(Server& srv, Listener& l) {
    if (l.watch) loop_unwatch(srv.loop, l.watch);
    l.watch = 0;
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
}

}  // namespace skyhost
