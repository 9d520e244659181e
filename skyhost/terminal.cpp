/*
 * Puts a terminal into raw mode and gives it its former mode back at exit() or when a fatal signal
 * arrives. The saved mode and saved_fd are shared by both paths, and a saved_fd of -1 means there
 * is nothing to restore.
 */
#include "skyhost/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace skyhost {

namespace {

struct termios saved;
volatile sig_atomic_t saved_fd = -1;

void restore_and_reraise(int sig) {
    terminal_restore();
    // The default action is set before the raise, so the process still ends by the same signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int terminal_raw(int fd) {
    if (!isatty(fd)) return 0;
    if (tcgetattr(fd, &saved) != 0) return 0;
    struct termios raw = saved;
    cfmakeraw(&raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return 0;
    saved_fd = fd;
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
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
    int fd = saved_fd;
    if (fd < 0) return;
    tcsetattr(fd, TCSANOW, &saved);
    saved_fd = -1;
}

}  // namespace skyhost
