// What an RLOGIN client sends once the session has begun: the caller's
// keys, and now and then the client's window size as an in-band control,
// 0xFF 0xFF 's' 's' and then rows, columns, x pixels and y pixels (16
// bits each, most significant byte first), 12 bytes in all (RFC 1282).
// rlogin_input is a pure rule, for any thread; the protocol runs on the
// loop's thread with its caller.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "skyhost/node/caller.h"

namespace skyhost {

constexpr size_t kWindowControlSize = 12;

struct WindowSize {
    int rows = 0;
    int columns = 0;
};

// Splits `n` bytes of a client into the caller's bytes (appended to
// `keys`) and the window sizes they carry (appended to `sizes`, as sent).
// `held` keeps the start of a control that the chunk cut off, at most 11
// bytes, for the next chunk; a 0xFF that begins no control is a key.
void rlogin_input(std::string& held, const unsigned char* data, size_t n, std::string& keys,
                  std::vector<WindowSize>& sizes);

// The caller's protocol of an RLOGIN client (caller.h): its keys go on, its
// window sizes become the caller's width and height, and what goes out is
// sent as it is. A chunk that held only a window size is no key (the idle
// limit runs on).
CallerProtocol rlogin_protocol();

}  // namespace skyhost
