// The shared error log (SKYRAID.ERR in the working directory) and the
// pilots' report files (USERS/%.08d.RPT).
#pragma once

#include <cstdint>

void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void notify_pilot(int16_t number, const char* format, ...) __attribute__((format(printf, 2, 3)));
