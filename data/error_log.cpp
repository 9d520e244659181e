// The error log and the pilots' report files. Both are appended to in
// binary mode; a text is cut at 255 characters.
#include "data/error_log.h"

#include <cstdarg>
#include <cstdio>

#include "data/globals.h"
#include "host/platform_fs.h"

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
    FILE* f = fs_fopen(path, "ab");
    if (f == nullptr) {
        log_error("\r^3Error writing report file. %s.", path);
        return;
    }
    int written = fprintf(f, "\r%s\n", text) >= 0;
    if (fclose(f) != 0 || !written) log_error("\r^3Error writing report file. %s.", path);
}
