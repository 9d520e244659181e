// A member BBS's RLOGIN client over loopback, for the tests and benchmarks
// of skyhost's RLOGIN front door: sends the header (RFC 1282), then is the
// caller's terminal; it keeps the server's bytes after its first NUL as
// text and notes the urgent byte that asks for the window size.
#pragma once

#include <string>

#include "tests/skyhost_support/testing.h"

namespace skyhost::testing {

struct RloginCaller {
    // `source`: the loopback address (127.x.y.z) the BBS calls from.
    RloginCaller(int port, const std::string& source);
    ~RloginCaller();
    RloginCaller(const RloginCaller&) = delete;
    RloginCaller& operator=(const RloginCaller&) = delete;
    // The header: client user (the secret, or the caller's name at the
    // BBS), server user ("[TAG]name") and terminal type/speed.
    void header(const std::string& client_user, const std::string& server_user,
                const std::string& terminal = "ansi-bbs/38400");
    void send(const std::string& bytes);
    void line(const std::string& text) { send(text + "\r"); }
    // The in-band window-size control: rows, columns, x and y pixels.
    void window(int rows, int columns);
    // The server's first byte: 0 (the session began), 1 (refused), -1 when
    // none came within the time.
    int first_byte(int timeout_ms = 5000);
    std::string wait_for(const std::string& text, int timeout_ms = 15000);
    std::string drain(int quiet_ms = 200);
    bool closed(int timeout_ms = 15000);  // 1 when the server hung up
    void hang_up();
    bool strip_colour = false;  // drop ANSI escape sequences from `text`
    std::string text;           // what came after the first byte
    size_t mark = 0;
    bool window_asked = false;  // the urgent byte 0x80 came
    int fd = -1;

  private:
    bool pump(int timeout_ms);  // false when the connection closed
    int first_ = -1;
    bool eof_ = false;
    EscapeFilter escapes_;
};

}  // namespace skyhost::testing
