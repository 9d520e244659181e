/*
 * Formats each log line in a fixed buffer, time and process id first, and writes it to the
 * descriptor log_open chose, standard error until then. A failed log_open leaves the previous
 * target in use.
 */
#include "skyhost/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace skyhost {

namespace {
int fd = 2;
bool quiet = false;
}  // namespace

int log_open(const std::string& path) {
    if (path.empty()) {
        fd = 2;
        return 1;
    }
    int f = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (f < 0) return 0;
    // Standard descriptors are never closed here, only a log file opened earlier.
    if (fd > 2) close(fd);
    fd = f;
    return 1;
}

int log_fd() {
    return fd;
}

void log_quiet(bool q) {
    quiet = q;
}

// One write per line, so that lines of several threads or processes that
// share the log never interleave.
void log_line(const char* format, ...) {
    if (quiet) return;
    char line[1024];
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    size_t n = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S ", &tm);
    n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "skyhost[%d]: ", getpid()));
    va_list args;
    va_start(args, format);
    int m = vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    if (m < 0) m = 0;
    n += static_cast<size_t>(m);
    // vsnprintf returns the length it wanted, so a long message can push n past the buffer. It is
    // cut to 1022, and the newline makes 1023 bytes.
    if (n > sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    while (write(fd, line, n) < 0 && errno == EINTR) {
    }
}

}  // namespace skyhost
