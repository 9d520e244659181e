// The error log, appended to in binary mode inside an exclusive section,
// and its copy in the host's log.
#include "data/error_log.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "data/game_state.h"
#include "link/host_link.h"
#include "link/platform_fs.h"
#include "link/terminal.h"

namespace {
constexpr size_t kTextSize = 256;  // a line of the log: at most 255 characters

void append_to_log_file(const char* text) {
    host_begin_exclusive();
    FILE* f = fs_fopen(game.error_log, "ab");
    if (f != nullptr) {
        fprintf(f, "%s\n", text);
        fclose(f);
    }
    host_end_exclusive();
    host_idle(kYieldOnly);
}

// "YYYY-MM-DD HH:MM:SS PROGRAM[PID]: node N: TEXT\n", as skyhost writes its
// own lines: no control byte reaches a sysop's terminal, and no byte of
// code page 437 makes the journal take the line for binary data.
std::string host_log_line(const char* text) {
    char head[96];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    size_t n = strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S ", &local);
    int node = door_link.door_channel >= 0 ? door_link.node_number : -1;
    snprintf(head + n, sizeof head - n,
             node >= 0 ? "%s[%d]: node %d: " : "%s[%d]: ", program_invocation_short_name,
             static_cast<int>(getpid()), node);
    std::string line = head;
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            line += *p;
        } else if (c == '\\') {
            line += "\\\\";
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            line += hex;
        }
    }
    return line + "\n";
}

void write_host_log(const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(game.log_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The first kHostLogLines lines of a run, then one line for the rest.
void copy_to_host_log(const char* text) {
    if (game.log_fd < 0 || game.host_log_lines > kHostLogLines) return;
    if (game.host_log_lines++ == kHostLogLines) {
        write_host_log(host_log_line("further lines of this run are left out of this log"));
        return;
    }
    write_host_log(host_log_line(text));
}

// Formats the line into `text` (kTextSize bytes) and appends it to
// SKYRAID.ERR, and to the host's log when `to_host_log`.
void record(char* text, int to_host_log, const char* format, va_list args) {
    vsnprintf(text, kTextSize, format, args);
    append_to_log_file(text);
    if (to_host_log) copy_to_host_log(text);
}
}  // namespace

void log_error(const char* format, ...) {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    record(text, 1, format, args);
    va_end(args);
}

void log_trace(const char* format, ...) {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    record(text, 0, format, args);
    va_end(args);
}

void report_failure(const char* format, ...) {
    assert(!host_in_exclusive() && "a text for the caller inside an exclusive section");
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    record(text, 1, format, args);
    va_end(args);
    door_print("%s", text);
}
