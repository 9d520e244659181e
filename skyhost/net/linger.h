// The end of a connection, whatever ended it: what the server said last
// must reach the caller. A socket closed while the client's bytes lie
// unread in it answers with a reset, and on a slow link the reset can
// overtake the last line (an RLOGIN client that sent its header at once
// never saw its refusal). So the server shuts its write side (the kernel
// sends what waits, then the end of the stream), reads and drops what the
// client still sends, and closes once the client has closed too, after
// kLingerMs at most or kLingerBytes read. At most kMaxLingering sockets
// linger at once; past them a socket is closed at once. On the loop's
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "skyhost/core/loop.h"

namespace skyhost {

constexpr int64_t kLingerMs = 2000;
constexpr size_t kLingerBytes = 64 * 1024;
constexpr int kMaxLingering = 1024;

struct Lingering {
    int count = 0;                  // sockets lingering now
    bool closing = false;           // the loop has stopped: sockets close at once
    std::function<void()> drained;  // the last lingering socket has closed
};

// Sends `last` (may be empty) without waiting, then ends the socket as
// above (nothing for a negative `fd`). The socket is the loop's from now
// on: the caller never touches `fd` again.
void linger_close(Loop& loop, Lingering& lingering, int fd, const char* last = "",
                  size_t last_length = 0);

}  // namespace skyhost
