// The pilots' report files, USERS/%.08d.RPT: the notices that other
// pilots' visits leave for a pilot who is away (shots taken, planes and
// weapons lost, airfields changed in a duel), shown and deleted at that
// pilot's next visit.
#pragma once

#include <cstdint>

// Appends "\r" TEXT "\n" to pilot `number`'s report file (created when
// missing), TEXT formatted printf-style and cut at 255 characters, and
// flushes it. No exclusive section, no time slice given up. A notice that
// cannot be written is logged with the report's path.
void notify_pilot(int16_t number, const char* format, ...) __attribute__((format(printf, 2, 3)));
