/*
 * Binds the telnet door to the shared listener code, which hands accepted sockets to
 * connection_open.
 */
#include "skyhost/net/telnet.h"

#include "skyhost/net/listener.h"

namespace skyhost {

int telnet_listen(Server& srv, const std::string& spec, std::string& shown, std::string& err) {
    return listener_open(srv, srv.telnet, spec, shown, err,
                         [](Server& s, const Source& source, int fd) {
                             // The server comes in as `s`, so the callback captures nothing that
                             // could dangle.
                             connection_open(s, source, CallerKind::telnet, fd);
                         });
}

void telnet_close(Server& srv) {
    listener_close(srv, srv.telnet);
}

}  // namespace skyhost
