/*
 * Ties the shared listener to telnet: each socket it accepts becomes a connection, gets telnet as
 * its protocol, then is greeted.
 */
#include "skyhost/net/telnet.h"

#include "skyhost/net/listener.h"
#include "skyhost/net/telnet_stream.h"

namespace skyhost {

namespace {

void take_caller(Server& srv, const Source& source, int fd) {
    Connection& c = connection_start(srv, source, fd, WayIn::telnet);
    // Must precede the greeting, so that the telnet offers are queued ahead of its text.
    telnet_attach(c.s.caller, fd, TelnetMode::negotiated);
    connection_greet(srv, c);
}

}  // namespace

int telnet_listen(Server& srv, const std::string& spec, std::string& shown, std::string& err) {
    return listener_open(srv, srv.telnet, spec, shown, err, take_caller);
}

void telnet_close(Server& srv) {
    listener_close(srv, srv.telnet);
}

}  // namespace skyhost
