#include "skyhost/modes/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

// The local terminal as it was before terminal_raw, to be restored at the
// end, at exit and on a fatal signal (whose handler can reach nothing but
// file-level state): the one record of the terminal's.
struct SavedTerminal {
    struct termios modes;           // its settings before raw mode
    volatile sig_atomic_t fd = -1;  // whose they are; -1 while nothing is to be restored
    bool hooked = false;            // the exit and signal handlers are installed
} saved;

void restore_and_reraise(int sig) {
    terminal_restore();
    // The signal is blocked while its handler runs, so the raised one arrives on return and ends
    // the process by the default action.
    signal(sig, SIG_DFL);
    raise(sig);
}

int write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w <= 0) return 0;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

// The column of a cursor position report (ESC [ row ; column R) among the
// bytes read, or -1 while there is none.
int reported_column(const std::string& in) {
    // For ESC [12;3R, semi lands on the ';' and end on the 'R', which gives 3. Other escape
    // sequences are passed over, and more than five column digits are rejected before atoi.
    for (size_t at = in.find("\x1b["); at != std::string::npos; at = in.find("\x1b[", at + 1)) {
        size_t semi = in.find_first_not_of("0123456789", at + 2);
        if (semi == std::string::npos || semi == at + 2 || in[semi] != ';') continue;
        size_t end = in.find_first_not_of("0123456789", semi + 1);
        if (end == std::string::npos || end == semi + 1 || end - semi > 6 || in[end] != 'R')
            continue;
        return atoi(in.c_str() + semi + 1);
    }
    return -1;
}

int read_cursor_column(int fd, int timeout_ms) {
    std::string in;
    int64_t deadline = now_ms() + timeout_ms;
    // The report may arrive in pieces, so the bytes are collected and searched again after each
    // read; the deadline covers all reads together.
    for (int64_t left = timeout_ms; left > 0 && in.size() < 256; left = deadline - now_ms()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        int column = reported_column(in);
        if (column >= 0) return column;
    }
    return -1;
}

}  // namespace

int terminal_shows_utf8(int in_fd, int out_fd, int timeout_ms) {
    if (!isatty(out_fd) || !terminal_raw(in_fd)) return -1;
    // U+00E9 is C3 A9 in UTF-8: both bytes print as one character each in
    // every single-byte set (neither is a C1 control, which some terminals
    // would swallow and so look like UTF-8).
    static const char kProbe[] = "\r\xC3\xA9\x1b[6n";
    int column = -1;
    if (write_all(out_fd, kProbe, sizeof kProbe - 1))
        column = read_cursor_column(in_fd, timeout_ms);
    write_all(out_fd, "\r\x1b[K", 4);
    terminal_restore();
    // After \r the cursor is in column 1, so one character leaves it in column 2 and two leave it
    // in column 3.
    return column == 2 ? 1 : column == 3 ? 0 : -1;
}

int terminal_raw(int fd) {
    if (!isatty(fd)) return 0;
    if (tcgetattr(fd, &saved.modes) != 0) return 0;
    struct termios raw = saved.modes;
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return 0;
    saved.fd = fd;
    if (!saved.hooked) {
        saved.hooked = true;
        atexit(terminal_restore);
        const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
        for (int sig : fatal) {
            struct sigaction sa;
            memset(&sa, 0, sizeof sa);
            sa.sa_handler = restore_and_reraise;
            sa.sa_flags = SA_RESETHAND;
            sigaction(sig, &sa, nullptr);
        }
    }
    return 1;
}

void terminal_restore() {
    int fd = saved.fd;
    if (fd < 0) return;
    tcsetattr(fd, TCSANOW, &saved.modes);
    saved.fd = -1;
}

}  // namespace skyhost
