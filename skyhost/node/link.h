// The door's side of a node session (session_state.h): the link, one end
// of a SOCK_SEQPACKET pair whose other end the door holds (packets queued
// while the door is slow to take them, the door's packets read without
// ever taking more than the caller's queue has room for), the door's
// messages (text for the caller, the serial line taken and given back, the
// way it returns the caller), the back-pressure between the caller and the
// door, and the door's start, end order and end. Runs on the loop's
// thread; nothing blocks (the door's start forks).
#pragma once

#include <string>

#include "skyhost/node/session_state.h"

namespace skyhost {

// Starts the door for the session's node (claimed, its entries filled)
// and sends the session start; the caller's keys go to the door from now
// on. 0 when it cannot be started (logged; on_door_end is not called).
// Needs an open session whose door is not running.
int door_begin(NodeSession& s);
// Sends the door the end order (once; not when the door has said it is
// leaving), and kills it when it has not ended within kKillGraceMs.
// Nothing when no door runs.
void door_end_order(NodeSession& s, const std::string& why);

// What the session's relay (session.cpp) sends and sets.
//
// Sends a packet to the door, or queues it while the link is full (then
// the caller is not read once the queue passes the high-water mark).
// Nothing once the link has ended or been shut.
void link_send(NodeSession& s, const std::string& packet);
// A caller's line as a text message. Its NUL goes with it even when the
// line is empty (message_packet sends an empty text as a bare header).
std::string line_packet(const NodeSession& s, const std::string& line);
// Keys for the door on the serial line, in packets of at most 1000.
void send_serial(NodeSession& s, const std::string& bytes);
// The link's events follow the caller's queue and the door's.
void update_link_events(NodeSession& s);
// After a hang-up the link is shut for writing once the end order is out,
// so that the door sees the end of its input at once.
void shut_link_when_sent(NodeSession& s);
// The caller is read while its output queue and the packets waiting for
// the door are below the high-water mark (once past it, until back below
// the low-water mark); the caller's queue has kOutputStallMs to drain that
// far, or the caller is lost.
void update_caller_events(NodeSession& s);

}  // namespace skyhost
