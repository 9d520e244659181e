// Line input with the words that leave the game from any prompt, and the
// key wait of the serial line.
#include <cassert>
#include <cstring>

#include "link/door_link.h"
#include "link/helpers.h"
#include "link/terminal.h"

namespace {
// Waits for the next line or end order in the input buffer.
void wait_for_line() {
    door_link.input.type = 0;
    while (door_link.input.type != kMsgText && door_link.input.type != kMsgEnd) {
        if (host_message_waiting(door_link.door_channel) > 0)
            host_receive(door_link.door_channel, door_link.input, kMessageSize);
        else
            host_idle();
    }
}

// The way out a line or message asks for, or LeaveRequest::none.
LeaveRequest leave_asked() {
    if (door_link.input.type == kMsgEnd) return LeaveRequest::end_order;
    if (same_word(door_link.input.payload, "LOGOFF")) return LeaveRequest::logoff;
    if (same_word(door_link.input.payload, "GOODBYE")) return LeaveRequest::goodbye;
    return LeaveRequest::none;
}
}  // namespace

int door_input() {
    assert(door_link.door_channel >= 0 && "a line asked for before the session start");
    wait_for_line();
    door_link.leave_request = leave_asked();
    if (door_link.leave_request != LeaveRequest::none) return 0;
    size_t n = strnlen(door_link.input.payload, sizeof door_link.input.payload - 1);
    memcpy(door_link.input_line, door_link.input.payload, n);
    door_link.input_line[n] = '\0';
    return 1;
}

int wait_for_key() {
    assert(door_link.direct_serial && "a key asked for while the host holds the serial line");
    door_link.leave_request = LeaveRequest::none;
    while (!serial_char_ready()) {
        if (host_message_waiting(door_link.door_channel) > 0) {
            host_receive(door_link.door_channel, door_link.input, 2);
            if (door_link.input.type == kMsgEnd) {
                door_link.leave_request = LeaveRequest::end_order;
                return 0;
            }
        } else {
            host_idle();
        }
    }
    serial_read_char();
    return 1;
}
