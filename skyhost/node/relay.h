// The two halves of a node session and what they call of each other: the
// caller's side (caller.cpp: the caller's byte stream, its output queue
// and back-pressure, the idle and time limits, the caller's keys) and the
// door's side (session.cpp: the link, the door's messages, the door's start
// and end). Only these two files include it.
#pragma once

#include <string>

#include "skyhost/node/session.h"

namespace skyhost {

// A callback of the session: it holds the session's id and finds the
// session again when it runs, so that it does nothing once the session is
// gone (the loop drops it then anyway).
template <class F>
auto for_session(NodeSession& s, F f) {
    return [loop = s.loop, id = s.id, f](auto&&... args) {
        if (NodeSession* found = session_find(*loop, id))
            f(*found, std::forward<decltype(args)>(args)...);
    };
}

// Holds output back while a handler runs, and writes it in one go at the end.
struct Batch {
    NodeSession& s;
    explicit Batch(NodeSession& session) : s(session) { s.batch++; }
    ~Batch() {
        if (--s.batch == 0) caller_flush(s);
    }
};

// caller.cpp: the caller is read while its output and the door's input
// have room.
void update_caller_events(NodeSession& s);

// session.cpp: the link's events follow the caller's queue and the door's.
void update_link_events(NodeSession& s);
// After a hang-up the link is shut for writing once the end order is out,
// so that the door sees the end of its input at once.
void shut_link_when_sent(NodeSession& s);
// Sends a packet to the door, or queues it while the link is full.
void link_send(NodeSession& s, const std::string& packet);
// A caller's line as a text message. Its NUL goes with it even when the
// line is empty (message_packet sends an empty text as a bare header).
std::string line_packet(const NodeSession& s, const std::string& line);
// Keys for the door on the serial line.
void send_serial(NodeSession& s, const std::string& bytes);

}  // namespace skyhost
