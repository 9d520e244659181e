// The pilots' report files, appended to in binary mode.
#include "data/report_file.h"

#include <cstdarg>
#include <cstdio>

#include "data/error_log.h"
#include "data/game_paths.h"
#include "link/platform_fs.h"

void notify_pilot(int16_t number, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char path[kPathSize];
    if (!report_path(number, path)) return;
    // The two extra bytes are for the CR and LF: 255 characters of text, those two and the NUL
    // make 258, so the longest notice still fits whole and `length` stays within the buffer.
    char line[sizeof text + 2];
    int length = snprintf(line, sizeof line, "\r%s\n", text);
    if (!fs_append_file(path, line, static_cast<size_t>(length)))
        report_failure("\r^3Error writing report file. %s.", path);
}
