/*
 * Sends an RLOGIN caller's NUL-separated header and window-size message, then polls for the
 * server's first byte.
 */
#include "tests/skyhost_support/rlogin_caller.h"

#include <chrono>

#include "tests/time_scale.h"

namespace skyhost::testing {

void RloginCaller::header(const std::string& client_user, const std::string& server_user,
                          const std::string& terminal) {
    send(std::string(1, '\0') + client_user + '\0' + server_user + '\0' + terminal + '\0');
}

void RloginCaller::window(int rows, int columns) {
    std::string w = "\xFF\xFFss";
    // Each value goes high byte first: 30 rows and 100 columns give 0 30 0 100, then four zero
    // bytes for the pixels.
    for (int v : {rows, columns, 0, 0}) {
        w += static_cast<char>((v >> 8) & 0xFF);
        w += static_cast<char>(v & 0xFF);
    }
    send(w);
}

int RloginCaller::first_byte(int timeout_ms) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    while (text.empty() && std::chrono::steady_clock::now() < deadline && pump(20)) {
    }
    // The unsigned cast keeps 0xFF at 255, apart from -1.
    return text.empty() ? -1 : static_cast<unsigned char>(text[0]);
}

}  // namespace skyhost::testing
