// The state of one node session, in one record (NodeSession): who the
// caller is and the caller's stream (caller.h), the line editor, the
// back-pressure between the two sides, the host's dialogue, the door and
// its link, and the limits. Its owner (a connection, a single-caller mode)
// fills in who the caller is and sets the hooks at the bottom; the fields
// in between belong to the session's own functions (link.h, session.h).
// The session lives on its loop as an owner whose object it is (loop.h),
// and stays where it is from session_open until session_close.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "skyhost/core/loop.h"
#include "skyhost/node/caller.h"
#include "skyhost/node/door.h"
#include "skyhost/node/line_editor.h"
#include "skyhost/node/tables.h"

namespace skyhost {

constexpr int64_t kKillGraceMs = 10000;  // a door gets this long after the end order

// How the door's run ended.
enum class DoorOutcome {
    returned,    // type 4: back to the BBS
    logged_off,  // type 5: log the caller off
    ended,       // ended after the host's end order
    crashed,     // ended without a word, or could not be started
};

struct NodeSession {
    int id = 0;  // the session's owner id on its loop
    Loop* loop = nullptr;
    Tables* tables = nullptr;
    NodeClaim claim;
    NodeUser user;
    std::string label;   // "node 3", for the log
    bool quiet = false;  // the caller's comings and goings are not logged (the
                         // server counts connections that never logged in)

    Caller caller;
    LineEditor editor;
    bool serial_after_cr = false;

    // Back-pressure (update_caller_events).
    bool output_full = false;  // the caller's queue reached the high-water mark, not drained yet
    bool input_full = false;   // so did the packets waiting for the door
    int stall_timer = 0;       // runs while output_full

    // Host dialogue (the server's login and play-again questions): while
    // set, finished lines (or single keys) go here instead of the door.
    std::function<void(const std::string&)> on_host_input;
    std::function<void(NodeSession&)> after_host_input;  // after each chunk of it
    bool host_one_key = false;

    // The door.
    DoorSpec door_spec;
    DoorProcess door;
    bool door_running = false;
    bool serial_mode = false;
    bool end_sent = false;
    bool link_eof = false;
    bool shut_link = false;  // the caller hung up: shut the link once the queue is out
    bool link_shut = false;
    int door_said = 0;  // 4 or 5 once the door has said so
    int link_watch = 0;
    int pid_watch = 0;
    int kill_timer = 0;
    std::deque<std::string> link_queue;  // packets the link could not take yet
    size_t link_queued = 0;              // their bytes
    std::string end_reason;

    // Idle limit: the caller's silence (since caller.last_input) ends the session.
    int64_t idle_limit_ms = 0;  // 0: none
    bool idle_warned = false;
    int idle_timer = 0;
    int64_t key_stamped = 0;  // the second of the last key in the node's entry (node_touch)

    // Time limit (minutes left from a drop file).
    int64_t time_end_ms = 0;  // 0: none
    int time_timer = 0;
    int time_warned = 99;  // last warning given, in minutes

    std::function<void(NodeSession&, DoorOutcome)> on_door_end;
    std::function<void(NodeSession&)> on_caller_gone;  // hung up while no door ran
};

// The open session with this id, or nullptr.
inline NodeSession* session_find(Loop& loop, int id) {
    return static_cast<NodeSession*>(loop_object(loop, id));
}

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

}  // namespace skyhost
