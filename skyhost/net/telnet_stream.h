// Telnet on a caller's bytes, through libtelnet: the protocol
// (node/caller.h) of the telnet front door's callers (telnet.h) and of a
// socket a BBS hands over (door32).
// - negotiated: a caller of the host's own server. The host offers ECHO
//   and SGA, asks for NAWS and TTYPE (the terminal type asked a few times
//   at most), and accepts BINARY both ways when the client asks, as BBS
//   servers do: the door's bytes are 8-bit code page 437.
// - stripped: a socket a BBS handed over. The BBS has negotiated; commands
//   are only taken out of what comes, and 0xFF never goes out (some BBS
//   software relays the socket and escapes 0xFF itself, some hands over
//   the raw telnet socket; code page 437 0xFF is a no-break space, and
//   UTF-8 has no 0xFF).
// Either way no telnet command reaches the door, and the terminal type
// and window size the client reports become the caller's. Everything here
// runs on the loop's thread.
#pragma once

#include <cstddef>

#include "skyhost/node/caller.h"

namespace skyhost {

constexpr int kMaxTerminalTypeRequests = 4;
constexpr size_t kMaxTerminalType = 40;  // characters of a TTYPE kept

enum class TelnetMode { negotiated, stripped };

// Attaches the caller on the socket `fd` (caller_attach) with telnet as its
// protocol; a negotiated caller gets the host's offers at once. Needs a
// caller tied to its session (session_open) and not attached yet.
void telnet_attach(Caller& c, int fd, TelnetMode mode);

}  // namespace skyhost
