// One node session: a caller on one side (caller.h), the door on the
// other, and the relay between them. The relay has two modes:
// - line mode: the host edits the caller's line and sends each finished
//   line to the door as a text message; the door's text messages are shown;
// - serial mode (between the door's type-8 and type-7 messages): every key
//   goes to the door at once on channel 0, and every byte the door sends on
//   channel 0 goes to the caller at once.
// Output keeps the order of the link. Before the door starts and after it
// ends, the caller's keys go to the host's own dialogue instead
// (on_host_input).
//
// Back-pressure: from kOutputHighWater in the caller's output queue on the
// host reads neither the caller nor the door (whose sends then wait, as a
// slow modem made them wait) until the queue is back below
// kOutputLowWater; a caller whose queue has not drained that far within
// kOutputStallMs is hung up; while the packets waiting for the door pass
// the same marks, the caller is not read either (link.h,
// update_caller_events). The caller's silence (the idle limit) and a drop
// file's minutes (the time limit) end the session too.
//
// A session lives on its loop as an owner (loop.h): session_open gives it
// its id, every callback it arms holds that id and finds the session with
// session_find, and session_close drops them all at once. Everything here
// runs on the loop's thread and never blocks (the door's start forks).
#pragma once

#include <cstdint>
#include <string>

#include "skyhost/core/loop.h"
#include "skyhost/node/link.h"
#include "skyhost/node/session_state.h"

namespace skyhost {

// Puts the session on the loop: gives it its id, makes it findable and
// ties its caller to it (the caller's loop, owner and hooks). `s` stays
// where it is until session_close (its address is the loop's object).
void session_open(Loop& loop, NodeSession& s);
// Stops the caller, and drops every watch and timer the session (and its
// owner, under the same id) armed. The door must have ended. The object
// itself may be destroyed at the loop's top level afterwards.
void session_close(NodeSession& s);

// The idle limit (0: none), from the caller's last key; a warning comes
// before the end. With a door running the door gets the end order, else
// the caller is lost.
void session_set_idle_limit(NodeSession& s, int64_t limit_ms);
// The time limit, `minutes` from now, with warnings at 5, 2 and 1 minutes
// left; at the end a running door gets the end order.
void session_set_time_limit(NodeSession& s, int64_t minutes);

}  // namespace skyhost
