// Line input with the words that leave the game from any prompt, and the
// key wait of the serial line.
#include <cstring>

#include "link/helpers.h"
#include "link/session_values.h"
#include "link/terminal.h"

namespace {
// Waits for the next line or end order in host_msg.
void wait_for_line() {
    host_msg.type = 0;
    while (host_msg.type != kMsgText && host_msg.type != kMsgEnd) {
        if (host_message_waiting(door_channel) > 0)
            host_receive(door_channel, host_msg, kMessageSize);
        else
            host_idle();
    }
}

// The way out a line or message asks for, or LeaveRequest::none.
LeaveRequest leave_asked() {
    if (host_msg.type == kMsgEnd) return LeaveRequest::end_order;
    if (same_word(host_msg.payload, "LOGOFF")) return LeaveRequest::logoff;
    if (same_word(host_msg.payload, "GOODBYE")) return LeaveRequest::goodbye;
    return LeaveRequest::none;
}
}  // namespace

int door_input() {
    wait_for_line();
    leave_request = leave_asked();
    if (leave_request != LeaveRequest::none) return 0;
    size_t n = strnlen(host_msg.payload, sizeof host_msg.payload - 1);
    memcpy(input_line, host_msg.payload, n);
    input_line[n] = '\0';
    return 1;
}

int wait_for_key() {
    leave_request = LeaveRequest::none;
    while (!serial_char_ready()) {
        if (host_message_waiting(door_channel) > 0) {
            host_receive(door_channel, host_msg, 2);
            if (host_msg.type == kMsgEnd) {
                leave_request = LeaveRequest::end_order;
                return 0;
            }
        } else {
            host_idle();
        }
    }
    serial_read_char();
    return 1;
}
