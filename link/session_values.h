// The session values of the host link: what the session start tells the
// door, the flag of the serial line, the one message buffer and the line
// buffer. Each lives for the whole run; the start-up sets the first group
// once.
#pragma once

#include <cstdint>

#include "link/host_link.h"

constexpr int kInputLineSize = 1024;

// Set once at start-up, from the session start and the host's tables.
extern int16_t node_number;   // the caller's node
extern int16_t door_channel;  // the door receives here
extern int16_t host_channel;  // the door sends here
extern uint32_t user_table;   // offset of the host's user table
extern uint32_t node_table;   // offset of the host's node table
extern int16_t node_count;    // entries in both tables
extern int16_t ansi;          // node graphics flag at start: box-drawn rules
extern char auto_linefeed;    // 'Y'/'y': LF after CR on the serial line

extern int direct_serial;  // 1 while the door drives the serial line, 0 at start

// How the caller asked to leave the game, once door_input or wait_for_key
// has returned 0: the host's end order (or the end of the link), LOGOFF or
// GOODBYE. `none` while the caller stays, and when the game itself sends
// the caller back (QUIT, a pilot shot down, ...).
enum class LeaveRequest { none, end_order, logoff, goodbye };
extern LeaveRequest leave_request;

extern HostMessage host_msg;             // the one message buffer, both directions
extern char input_line[kInputLineSize];  // the last line read
