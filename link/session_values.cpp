/*
 * Defines the session values shared across the host link; those without an initialiser start at
 * zero.
 */
#include "link/session_values.h"

int16_t node_number;
int16_t door_channel = -1;
int16_t host_channel;
uint32_t user_table;
uint32_t node_table;
int16_t node_count;
int16_t ansi;
char auto_linefeed;

int direct_serial;
LeaveRequest leave_request = LeaveRequest::none;

HostMessage host_msg;
char input_line[kInputLineSize];
