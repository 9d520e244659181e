// What every front door does with its sockets: listen on ADDRESS:PORT,
// name a peer's address as the log and the admission do, and set up a
// caller's socket. Any thread; only listen_on may wait, to resolve a host
// name it is given.
#pragma once

#include <sys/socket.h>

#include <string>

namespace skyhost {

// Listens on `spec`, ADDRESS:PORT (an IPv6 address in brackets; port 0
// picks a free one), non-blocking; `shown` is the address it got. 1 on
// success; else `err` says why.
int listen_on(const std::string& spec, int& fd, std::string& shown, std::string& err);
// "192.0.2.7", "2001:db8::1"; an IPv4 caller on an IPv6 socket as IPv4.
std::string address_text(const sockaddr_storage& a);
// A caller's socket: Nagle off, so that every echo and every dot of the
// count goes out at once, and the kernel's buffers bounded, so that a caller
// who stops reading is seen by the host's own queue within 64 KiB, not
// after megabytes of kernel memory.
void caller_socket_options(int fd);

}  // namespace skyhost
