// The telnet front door: a listening TCP socket whose callers speak telnet
// (telnet_stream.h, negotiated) and then run the connection model of every
// front door (connection.h). Runs on the loop's thread.
#pragma once

#include <string>

#include "skyhost/net/connection.h"

namespace skyhost {

// Listens on `spec`, ADDRESS:PORT (an IPv6 address in brackets), and takes
// callers from then on (admitted, attached, greeted); `shown` is the
// address it got (with the port that 0 picked). 1 on success; else `err`
// says why.
int telnet_listen(Server& srv, const std::string& spec, std::string& shown, std::string& err);
// Takes no more callers; the connections go on.
void telnet_close(Server& srv);

}  // namespace skyhost
