#include "skyhost/core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace skyhost {

namespace {

// The log of the process, the one record of the log's: set up by the mode
// before any thread starts, then only read (log lines come from the loop,
// the workers and the web thread; each is one write).
struct Log {
    int fd = 2;          // where lines go: standard error, or the --log file
    bool quiet = false;  // no lines at all (the sysop's users command)
} the_log;

}  // namespace

int log_open(const std::string& path) {
    if (path.empty()) {
        the_log.fd = 2;
        return 1;
    }
    int f = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (f < 0) return 0;
    if (the_log.fd > 2) close(the_log.fd);
    the_log.fd = f;
    return 1;
}

int log_fd() {
    return the_log.fd;
}

void log_quiet(bool q) {
    the_log.quiet = q;
}

std::string log_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        int c1 = c == 0xC2 && next >= 0x80 && next <= 0x9F;  // a C1 control in UTF-8
        if (c >= 0x20 && c != 0x7F && c != '\\' && !c1) {
            out += static_cast<char>(c);
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
            continue;
        }
        char hex[16];
        snprintf(hex, sizeof hex, c1 ? "\\xc2\\x%02x" : "\\x%02x", c1 ? next : c);
        out += hex;
        i += c1;
    }
    return out;
}

// One write per line, so that lines of several threads or processes that
// share the log never interleave. Whatever the text holds, the line holds
// no control byte: a sysop who reads the log on a terminal runs nothing.
void log_line(const char* format, ...) {
    if (the_log.quiet) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    int m = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m < 0) text[0] = '\0';
    char stamp[64];
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
    snprintf(stamp + n, sizeof stamp - n, "skyhost[%d]: ", getpid());
    std::string line = stamp + log_escaped(text) + "\n";
    while (write(the_log.fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

}  // namespace skyhost
