// A member BBS's RLOGIN client over loopback, for the tests of skyhost's
// RLOGIN front door: sends the header (RFC 1282), then is the caller's
// terminal, its text every byte the server sent (its first NUL or 1 too).
#pragma once

#include <string>

#include "tests/skyhost_support/testing.h"

namespace skyhost::testing {

struct RloginCaller : TelnetCaller {
    // `source`: the loopback address (127.x.y.z) the BBS calls from.
    RloginCaller(int port, const std::string& source) : TelnetCaller(port, "", source, true) {}
    // The header: client user (the secret, or the caller's name at the
    // BBS), server user ("[TAG]name") and terminal type/speed.
    void header(const std::string& client_user, const std::string& server_user,
                const std::string& terminal = "ansi-bbs/38400");
    void line(const std::string& text) { send(text + "\r"); }  // Enter on a terminal
    // The in-band window-size control: rows, columns, x and y pixels.
    void window(int rows, int columns);
    // The server's first byte: 0 (the session began), 1 (refused), -1 when
    // none came within the time.
    int first_byte(int timeout_ms = 5000);
    // 1 when the server has sent the urgent byte 0x80 that asks for the
    // window size.
    bool window_asked() const { return urgent == 0x80; }
};

}  // namespace skyhost::testing
