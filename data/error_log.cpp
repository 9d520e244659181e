// The error log, appended to in binary mode inside an exclusive section.
#include "data/error_log.h"

#include <cstdarg>
#include <cstdio>

#include "link/host_link.h"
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
