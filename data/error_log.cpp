// The error log and the pilots' report files. Both are appended to in
// binary mode; a text is cut at 255 characters.
#include "data/error_log.h"

#include <cstdarg>
#include <cstdio>

#include "data/globals.h"
#include "link/platform_fs.h"

void log_error(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    host_begin_exclusive();
    FILE* f = fs_fopen("SKYRAID.ERR", "ab");
    if (f != nullptr) {
        fprintf(f, "%s\n", text);
        fclose(f);
    }
    host_end_exclusive();
    host_idle();
}

void notify_pilot(int16_t number, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char path[kPathSize];
    if (!report_path(number, path)) return;
    char line[sizeof text + 2];
    int length = snprintf(line, sizeof line, "\r%s\n", text);
    if (!fs_append_file(path, line, static_cast<size_t>(length)))
        log_error("\r^3Error writing report file. %s.", path);
}
