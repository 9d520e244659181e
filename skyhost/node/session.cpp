// A node session on its loop: the caller's keys for the door or the
// host's dialogue, the caller's hang-up, and the idle and time limits. The
// caller's stream (caller.h) and the door's side (link.h) are below: the
// session calls them, and hears from the caller through the hooks that
// session_open sets.
#include "skyhost/node/session.h"

#include <algorithm>
#include <cassert>
#include <ctime>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"

namespace skyhost {

namespace {

// --- the caller's keys ----------------------------------------------------------

void arm_idle(NodeSession& s);

// Keys for the door: at once on the serial line, else edited into lines.
void input_to_door(NodeSession& s, const std::string& bytes) {
    if (s.end_sent) return;  // the door is leaving: keys go nowhere
    if (s.serial_mode) {
        std::string keys;
        for (char c : bytes)
            if (enter_filter(s.serial_after_cr, static_cast<unsigned char>(c))) keys += c;
        if (!keys.empty()) send_serial(s, keys);
        return;
    }
    // The echo of a whole chunk goes out in one piece.
    std::string echo, line;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (editor_feed(s.editor, static_cast<unsigned char>(bytes[i]), echo, line))
            link_send(s, line_packet(s, line));
        // A line that made the door take the serial line may be followed,
        // in this very chunk, by keys meant for it: they wait in the
        // editor and go over when the door's type 8 arrives.
    }
    caller_print(s.caller, echo);
}

// Keys for the host's own dialogue: single keys or finished lines, each
// handed over as it comes (the handler may end the dialogue or the caller).
void input_to_host(NodeSession& s, const std::string& bytes) {
    if (!s.on_host_input) return;
    std::string echo, line;
    for (size_t i = 0; i < bytes.size() && s.on_host_input && !s.caller.gone; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (s.host_one_key) {
            if (!enter_filter(s.editor.after_cr, c)) continue;
            if (c < 0x20 && c != '\r' && c != '\n') continue;
            caller_print(s.caller, echo);
            echo.clear();
            std::function<void(const std::string&)> take = s.on_host_input;
            take(std::string(1, static_cast<char>(c)));
            continue;
        }
        if (!editor_feed(s.editor, c, echo, line)) continue;
        caller_print(s.caller, echo);  // the echo of the line before what answers it
        echo.clear();
        std::function<void(const std::string&)> take = s.on_host_input;
        take(line);
    }
    caller_print(s.caller, echo);
    if (s.after_host_input && !s.caller.gone && !s.door_running) {
        std::function<void(NodeSession&)> after = s.after_host_input;
        after(s);
    }
}

// The caller's hook on_keys: a key (or a chunk that ended inside one)
// restarts the idle limit (caller.last_input), and the keys go to the door
// while one runs, else to the host's dialogue.
void keys_typed(NodeSession& s, const std::string& keys) {
    // The node's entry shows the last key to the sysop's `who`, to the
    // second: one stamp a second at most.
    int64_t now = time(nullptr);
    if (s.claim.fd >= 0 && now != s.key_stamped) {
        node_touch(*s.tables, s.claim, now);
        s.key_stamped = now;
    }
    if (s.idle_warned) {
        s.idle_warned = false;
        arm_idle(s);
    }
    if (s.door_running)
        input_to_door(s, keys);
    else
        input_to_host(s, keys);
}

// --- the caller's hang-up -----------------------------------------------------------

// The caller's hook on_lost: the limits stop, and a running door gets the
// end order at once; without one the owner hears of it.
void caller_gone(NodeSession& s, const char* why) {
    if (!s.quiet) log_line("%s: caller gone (%s)", s.label.c_str(), why);
    for (int* timer : {&s.idle_timer, &s.time_timer, &s.stall_timer}) {
        if (*timer) loop_cancel(*s.loop, *timer);
        *timer = 0;
    }
    if (s.door_running) {
        // Lines typed but not yet taken by the door answer nobody now: the
        // end order goes first.
        if (!s.link_queue.empty()) {
            s.link_queue.clear();
            s.link_queued = 0;
        }
        door_end_order(s, std::string("caller gone: ") + why);
        s.shut_link = true;  // nobody sees the door's pauses now
        shut_link_when_sent(s);
        update_link_events(s);  // keep the door's output flowing, to nowhere
    } else if (s.on_caller_gone) {
        s.on_caller_gone(s);
    }
}

// The caller's hook on_flushed: output went out, so the door may be read
// again, and the caller too.
void caller_flushed(NodeSession& s) {
    if (s.link_watch && s.caller.out.size() < kOutputLowWater) update_link_events(s);
    update_caller_events(s);
}

// --- the idle and time limits -------------------------------------------------------

void idle_check(NodeSession& s);

void arm_idle(NodeSession& s) {
    if (s.idle_timer) loop_cancel(*s.loop, s.idle_timer);
    s.idle_timer = 0;
    if (s.idle_limit_ms <= 0 || s.caller.gone) return;
    int64_t warn_ahead = s.idle_limit_ms >= 120000 ? 60000 : s.idle_limit_ms / 2;
    int64_t due =
        s.caller.last_input + (s.idle_warned ? s.idle_limit_ms : s.idle_limit_ms - warn_ahead);
    s.idle_timer = loop_timer(*s.loop, s.id, due - now_ms(), for_session(s, [](NodeSession& t) {
        t.idle_timer = 0;
        idle_check(t);
    }));
}

std::string duration_text(int64_t ms) {
    int64_t secs = (ms + 999) / 1000;
    if (secs >= 60 && secs % 60 == 0)
        return std::to_string(secs / 60) + (secs == 60 ? " minute" : " minutes");
    return std::to_string(secs) + (secs == 1 ? " second" : " seconds");
}

void idle_check(NodeSession& s) {
    if (s.caller.gone) return;
    int64_t idle = now_ms() - s.caller.last_input;
    int64_t warn_ahead = s.idle_limit_ms >= 120000 ? 60000 : s.idle_limit_ms / 2;
    Batch batch(s.caller);
    if (idle >= s.idle_limit_ms) {
        caller_print(s.caller, "\r\n*** You have been idle too long; the session ends. ***\r\n");
        log_line("%s: idle limit reached", s.label.c_str());
        if (s.door_running) {
            door_end_order(s, "idle limit");
        } else {
            caller_flush(s.caller);
            caller_lost(s.caller, "idle limit");
        }
        return;
    }
    if (!s.idle_warned && idle >= s.idle_limit_ms - warn_ahead) {
        s.idle_warned = true;
        caller_print(s.caller, "\r\n*** Are you still there? Without a key the session ends in " +
                                   duration_text(s.idle_limit_ms - idle) + ". ***\r\n");
    }
    arm_idle(s);
}

void time_check(NodeSession& s) {
    s.time_timer = 0;
    if (s.caller.gone || s.time_end_ms == 0) return;
    Batch batch(s.caller);
    int64_t left = s.time_end_ms - now_ms();
    if (left <= 0) {
        caller_print(s.caller, "\r\n*** Your time is up. ***\r\n");
        log_line("%s: time limit reached", s.label.c_str());
        if (s.door_running) door_end_order(s, "time limit");
        return;
    }
    // Warnings when 5, 2 and 1 minutes are left; a limit that starts below
    // one of them is announced at once with the minutes it really has.
    static const int kWarnings[] = {5, 2, 1};
    int crossed = 0;
    for (int m : kWarnings)
        if (left <= m * 60000LL && s.time_warned > m) crossed = m;
    if (crossed) {
        int64_t minutes = (left + 59999) / 60000;
        caller_print(s.caller, "\r\n*** You have " + std::to_string(minutes) +
                                   (minutes == 1 ? " minute" : " minutes") + " left. ***\r\n");
        s.time_warned = crossed;
    }
    int64_t next = left;
    for (int m : kWarnings)
        if (s.time_warned > m && left > m * 60000LL)
            next = std::min<int64_t>(next, left - m * 60000LL);
    s.time_timer = loop_timer(*s.loop, s.id, next, for_session(s, time_check));
}

}  // namespace

void session_open(Loop& loop, NodeSession& s) {
    s.loop = &loop;
    s.id = loop_open_owner(loop);
    loop_set_object(loop, s.id, &s);
    // The caller is a part of the session: its hooks live and die with it.
    Caller& c = s.caller;
    c.loop = &loop;
    c.owner = s.id;
    c.on_keys = [&s](const std::string& keys) { keys_typed(s, keys); };
    c.on_lost = [&s](const char* why) { caller_gone(s, why); };
    c.on_flushed = [&s] { caller_flushed(s); };
}

void session_close(NodeSession& s) {
    assert(!s.door_running);
    caller_detach(s.caller);
    s.caller.out.clear();
    loop_close_owner(*s.loop, s.id);
    s.link_watch = s.pid_watch = s.kill_timer = 0;
    s.idle_timer = s.time_timer = s.stall_timer = 0;
}

void session_set_idle_limit(NodeSession& s, int64_t limit_ms) {
    s.idle_limit_ms = limit_ms;
    s.idle_warned = false;
    arm_idle(s);
}

void session_set_time_limit(NodeSession& s, int64_t minutes) {
    s.time_end_ms = now_ms() + minutes * 60000;
    s.time_warned = 99;
    time_check(s);
}

}  // namespace skyhost
