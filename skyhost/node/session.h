// One node session: a caller on one side (caller.h), the door on the
// other, and the relay between them. The relay has two modes:
// - line mode: the host edits the caller's line and sends each finished
//   line to the door as a text message; the door's text messages are shown;
// - serial mode (between the door's type-8 and type-7 messages): every key
//   goes to the door at once on channel 0, and every byte the door sends on
//   channel 0 goes to the caller at once.
// Output keeps the order of the link.
//
// A session lives on its loop as an owner (loop.h): session_open gives it
// its id, every callback it arms holds that id and finds the session with
// session_find, and session_close drops them all at once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "skyhost/core/loop.h"
#include "skyhost/node/caller.h"
#include "skyhost/node/charset.h"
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
    Charset charset = Charset::cp437;
    std::string label;   // "node 3", for the log
    bool quiet = false;  // the caller's comings and goings are not logged (the
                         // server counts connections that never logged in)

    Caller caller;
    LineEditor editor;
    Utf8Decoder decoder;
    ClearScan clear_scan;
    bool serial_after_cr = false;
    bool text_after_cr = false;  // the door's last text byte was a CR
    int batch = 0;               // >0 while a handler runs: output is flushed at its end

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

    // Idle limit: the caller's silence ends the session.
    int64_t idle_limit_ms = 0;  // 0: none
    int64_t last_input_ms = 0;
    bool idle_warned = false;
    int idle_timer = 0;

    // Time limit (minutes left from a drop file).
    int64_t time_end_ms = 0;  // 0: none
    int time_timer = 0;
    int time_warned = 99;  // last warning given, in minutes

    std::function<void(NodeSession&, DoorOutcome)> on_door_end;
    std::function<void(NodeSession&)> on_caller_gone;  // hung up while no door ran
};

// Puts the session on the loop: gives it its id and makes it findable.
void session_open(Loop& loop, NodeSession& s);
// The open session with this id, or nullptr.
NodeSession* session_find(Loop& loop, int id);
// Stops the caller, and drops every watch and timer the session (and its
// owner, under the same id) armed. The door must have ended. The object
// itself may be destroyed at the loop's top level afterwards.
void session_close(NodeSession& s);

// Starts the door for the session's node and sends the session start. 0
// when it cannot be started (logged, and on_door_end is not called).
int door_begin(NodeSession& s);
// Sends the door the end order (once), and kills it when it has not ended
// within kKillGraceMs.
void door_end_order(NodeSession& s, const std::string& why);

}  // namespace skyhost
