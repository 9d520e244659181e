// A front door's listening TCP socket, and the accept that every front
// door shares: the caller's address becomes its Source, admission decides
// (a refused caller gets its line and the close), and an admitted caller's
// socket gets bounded kernel buffers and Nagle off before the front door
// takes it. Out of descriptors, accepting pauses for a moment. On the
// loop's thread: the front door's `take` and `classify` run there, for one
// accepted socket each, and never while the server stops.
#pragma once

#include <functional>
#include <string>

#include "skyhost/net/connection.h"

namespace skyhost {

// Takes an admitted caller's socket (its options set, non-blocking): from
// here the front door owns `fd`.
using ListenerTake = std::function<void(Server&, const Source&, int fd)>;
// A front door's word on a caller's source before admission: 1 to go on
// (the source may be changed: a member BBS's address), 0 to refuse it with
// the line `refusal` (counted by the front door).
using ListenerSource = std::function<int(Server&, Source&, std::string& refusal)>;

// Listens on `spec`, ADDRESS:PORT (an IPv6 address in brackets); `shown`
// is the address it got (with the port that 0 picked). 1 on success; else
// `err` says why.
int listener_open(Server& srv, Listener& l, const std::string& spec, std::string& shown,
                  std::string& err, ListenerTake take, ListenerSource classify = nullptr);
// Takes no more callers; the connections go on.
void listener_close(Server& srv, Listener& l);

}  // namespace skyhost
