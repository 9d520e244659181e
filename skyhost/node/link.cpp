// The door's side of a node session: the link (packets queued while the
// door is slow to take them, the door's packets read), back-pressure, the
// door's messages, and the door's start, end order and end.
#include "skyhost/node/link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "link/link_format.h"
#include "skyhost/core/log.h"

namespace skyhost {

namespace {

// Channels this host gives the door in the session start. The door sends on
// kHostChannel and receives on kDoorChannel (and on kStartChannel before
// the session start); kSerialChannel is the caller's serial line.
constexpr int16_t kDoorChannel = 10;
constexpr int16_t kHostChannel = 11;

constexpr int kLinkPacketsPerRound = 256;
constexpr int kLinkBatch = 16;
constexpr size_t kSerialChunk = 1000;  // keys in one serial packet

void output_stalled(NodeSession& s) {
    s.stall_timer = 0;
    if (!s.quiet)
        log_line("%s: the caller took no output for %d s", s.label.c_str(),
                 static_cast<int>(kOutputStallMs / 1000));
    caller_lost(s.caller, "output not taken");
}

}  // namespace

// --- the link -------------------------------------------------------------------

void update_link_events(NodeSession& s) {
    if (!s.link_watch) return;
    short events = 0;
    if (!s.link_eof && s.caller.out.size() < kOutputHighWater) events |= POLLIN;
    if (!s.link_queue.empty()) events |= POLLOUT;
    loop_set_events(*s.loop, s.link_watch, events);
}

// After a hang-up the link is shut for writing once the end order is out,
// so that the door sees the end of its input at once.
void shut_link_when_sent(NodeSession& s) {
    if (!s.shut_link || s.link_shut || !s.link_queue.empty() || s.door.link_fd < 0) return;
    shutdown(s.door.link_fd, SHUT_WR);
    s.link_shut = true;
}

// Sends a packet to the door, or queues it while the link is full.
void link_send(NodeSession& s, const std::string& packet) {
    if (s.door.link_fd < 0 || s.link_eof || s.link_shut) return;
    if (s.link_queue.empty()) {
        for (;;) {
            ssize_t n =
                send(s.door.link_fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) return;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return;  // the door is gone; its end is seen on the process
        }
    }
    s.link_queue.push_back(packet);
    s.link_queued += packet.size();
    update_link_events(s);
    update_caller_events(s);
}

// A caller's line as a text message. Its NUL goes with it even when the
// line is empty (message_packet sends an empty text as a bare header).
std::string line_packet(const NodeSession& s, const std::string& line) {
    std::string p = message_packet(kDoorChannel, kMsgText, static_cast<int16_t>(s.claim.node));
    p.append(line).push_back('\0');
    return p;
}

// Keys for the door on the serial line.
void send_serial(NodeSession& s, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += kSerialChunk) {
        std::string p(kChannelSize, '\0');
        put_i16(reinterpret_cast<unsigned char*>(p.data()), kSerialChannel);
        p.append(bytes, at, kSerialChunk);
        link_send(s, p);
    }
}

// --- back-pressure ----------------------------------------------------------------

// The caller is read while its output and the door's input have room; a
// queue that filled up must drain to the low-water mark before reading
// starts again. The stall timer runs while the output queue is full, and
// stops only when it has drained: the caller has kOutputStallMs to take
// 48 KiB (the kernel taking a few bytes now and then does not count).
void update_caller_events(NodeSession& s) {
    Caller& c = s.caller;
    if (c.gone || (!c.in_watch && c.kind != CallerKind::carried)) return;
    s.output_full = c.out.size() >= (s.output_full ? kOutputLowWater : kOutputHighWater);
    s.input_full = s.link_queued >= (s.input_full ? kOutputLowWater : kOutputHighWater);
    caller_set_reading(c, !s.output_full && !s.input_full);
    if (s.output_full && !s.stall_timer) {
        s.stall_timer = loop_timer(*s.loop, s.id, kOutputStallMs, for_session(s, output_stalled));
    } else if (!s.output_full && s.stall_timer) {
        loop_cancel(*s.loop, s.stall_timer);
        s.stall_timer = 0;
    }
}

namespace {

// --- the door's packets -------------------------------------------------------------

void door_finished(NodeSession& s, int status);

void send_start(NodeSession& s) {
    SessionInfo info{};
    info.node_number = static_cast<int16_t>(s.claim.node);
    info.door_channel = kDoorChannel;
    info.host_channel = kHostChannel;
    info.user_table = s.tables->user_table;
    info.node_table = s.tables->node_table;
    info.node_count = static_cast<int16_t>(s.tables->nodes);
    info.pause_word = start_pause_word(s.door_spec.pause_ms);  // this door's alone
    link_send(s, session_start_packet(info));
}

void kill_door(NodeSession& s) {
    s.kill_timer = 0;
    if (!s.door_running) return;
    log_line("%s: the door did not end within %d s; killed", s.label.c_str(),
             static_cast<int>(kKillGraceMs / 1000));
    door_kill(s.door);
    if (s.door.pidfd < 0) door_finished(s, door_reap(s.door));
}

// A door that is leaving (it said so, it got the end order, or it closed
// its link) gets kKillGraceMs to end; then it is killed.
void arm_kill_timer(NodeSession& s) {
    if (s.kill_timer || !s.door_running) return;
    s.kill_timer = loop_timer(*s.loop, s.id, kKillGraceMs, for_session(s, kill_door));
}

// A packet the door sent on kHostChannel.
void door_message(NodeSession& s, const unsigned char* packet, size_t n) {
    if (n < kChannelSize + kMessageHeaderSize) return;
    int16_t type = get_i16(packet + kChannelSize + kMessageTypeOffset);
    switch (type) {
        case kMsgText: {
            // The text up to its NUL, as packet_text has it, without a copy.
            constexpr size_t at = kChannelSize + kMessageHeaderSize;
            const char* text = reinterpret_cast<const char*>(packet + at);
            caller_text(s.caller, text, strnlen(text, n - at), s.user.linefeed == 'Y');
            break;
        }
        case kMsgReturnToBbs:
        case kMsgLogoff:
            s.door_said = type;
            arm_kill_timer(s);
            break;
        case kMsgEnd:  // the door takes the serial line
            if (!s.serial_mode) {
                s.serial_mode = true;
                s.serial_after_cr = s.editor.after_cr;
                std::string ahead = editor_take_typed(s.editor);
                if (!ahead.empty()) send_serial(s, ahead);
            }
            break;
        case kMsgStart:  // the door gives the serial line back
            if (s.serial_mode) {
                s.serial_mode = false;
                s.editor.after_cr = s.serial_after_cr;
            }
            break;
        default:
            break;
    }
}

// Sends the packets that waited for room on the link.
void send_queued(NodeSession& s) {
    while (!s.link_queue.empty()) {
        const std::string& p = s.link_queue.front();
        ssize_t n = send(s.door.link_fd, p.data(), p.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        s.link_queued -= p.size();
        s.link_queue.pop_front();  // sent, or the door is gone
    }
    shut_link_when_sent(s);
}

// One packet of the door's: serial bytes for the caller, or a message.
void take_packet(NodeSession& s, const unsigned char* packet, size_t n) {
    if (n < kChannelSize) return;
    int16_t channel = get_i16(packet);
    if (channel == kSerialChannel)
        caller_text(s.caller, reinterpret_cast<const char*>(packet + kChannelSize),
                    n - kChannelSize);
    else if (channel == kHostChannel)
        door_message(s, packet, n);
}

void link_ended(NodeSession& s) {
    s.link_eof = true;
    s.link_queue.clear();
    s.link_queued = 0;
    arm_kill_timer(s);  // a door that closed its link cannot hear the end order
}

// How many packets the next receive takes: no more than the round has left,
// nor than the caller's queue has room for below its high-water mark (a
// packet's text grows by half at most on its way to the caller, more only
// in code page 437's box characters).
int batch_size(const NodeSession& s, bool drain, int taken) {
    if (drain) return kLinkBatch;
    size_t out = s.caller.out.size();
    if (out >= kOutputHighWater || taken >= kLinkPacketsPerRound) return 0;
    int room = static_cast<int>((kOutputHighWater - out) / (2 * kPacketSize)) + 1;
    return std::min({kLinkBatch, kLinkPacketsPerRound - taken, room});
}

// Takes the door's packets, up to kLinkBatch in one receive. A busy door
// gets the loop for kLinkPacketsPerRound packets at a time, so that one
// node's flood never holds up the others, unless `drain` asks for all.
void read_packets(NodeSession& s, bool drain) {
    unsigned char packets[kLinkBatch][kPacketSize];
    iovec iov[kLinkBatch];
    mmsghdr msgs[kLinkBatch];
    for (int taken = 0; !s.link_eof;) {
        int want = batch_size(s, drain, taken);
        if (want == 0) break;
        for (int i = 0; i < want; i++) {
            iov[i] = iovec{packets[i], kPacketSize};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int got =
            recvmmsg(s.door.link_fd, msgs, static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {
            link_ended(s);
            break;
        }
        for (int i = 0; i < got && !s.link_eof; i++) {
            if (msgs[i].msg_len == 0)  // the end of the link
                link_ended(s);
            else
                take_packet(s, packets[i], msgs[i].msg_len);
        }
        taken += got;
        if (got < want) break;  // nothing more waits now
    }
}

// The link is ready: what waited goes to the door, what the door sent is
// read. While the caller's output is backed up the door is left waiting
// (its sends block), unless `drain` asks for all.
void link_readable(NodeSession& s, short revents, bool drain = false) {
    Batch batch(s.caller);
    if (revents & POLLOUT) send_queued(s);
    if (revents & (POLLIN | POLLHUP | POLLERR)) read_packets(s, drain);
    update_link_events(s);
    update_caller_events(s);
}

void door_exited(NodeSession& s) {
    // Whatever the door sent before it ended is shown first.
    if (!s.link_eof) link_readable(s, POLLIN, true);
    int status = door_reap(s.door);
    door_finished(s, status);
}

// How the door's run ended, as the log says it.
DoorOutcome door_outcome(const NodeSession& s, int status) {
    const char* node = s.label.c_str();
    if (s.door_said == kMsgReturnToBbs) {
        log_line("%s: the door returned the caller (exit %d)", node, status);
        return DoorOutcome::returned;
    }
    if (s.door_said == kMsgLogoff) {
        log_line("%s: the door logged the caller off (exit %d)", node, status);
        return DoorOutcome::logged_off;
    }
    if (s.end_sent && status == 0) {
        log_line("%s: the door ended after the end order (%s)", node, s.end_reason.c_str());
        return DoorOutcome::ended;
    }
    if (status > 128)
        log_line("%s: the door crashed (signal %d)", node, status - 128);
    else
        log_line("%s: the door ended without returning the caller (exit %d)", node, status);
    return DoorOutcome::crashed;
}

void door_finished(NodeSession& s, int status) {
    Batch batch(s.caller);
    if (s.kill_timer) loop_cancel(*s.loop, s.kill_timer);
    s.kill_timer = 0;
    if (s.link_watch) loop_unwatch(*s.loop, s.link_watch);
    if (s.pid_watch) loop_unwatch(*s.loop, s.pid_watch);
    s.link_watch = s.pid_watch = 0;
    door_close(s.door);
    s.door_running = false;
    s.serial_mode = false;
    s.link_queue.clear();
    s.link_queued = 0;
    update_caller_events(s);
    node_clear_program(*s.tables, s.claim);
    DoorOutcome outcome = door_outcome(s, status);
    if (s.on_door_end) s.on_door_end(s, outcome);
}

}  // namespace

int door_begin(NodeSession& s) {
    assert(loop_owner_open(*s.loop, s.id) && !s.door_running && s.claim.node >= 0);
    std::string err;
    s.door_said = 0;
    s.end_sent = false;
    s.link_eof = false;
    s.shut_link = s.link_shut = false;
    s.serial_mode = false;
    s.end_reason.clear();
    s.editor.max_length = kMaxLineLength;
    s.editor.echo = true;
    s.editor.echo_linefeed = s.user.linefeed == 'Y';
    s.editor.line.clear();
    s.on_host_input = nullptr;
    if (!door_start(s.door_spec, s.door, err)) {
        log_line("%s: the door cannot be started: %s", s.label.c_str(), err.c_str());
        return 0;
    }
    s.door_running = true;
    log_line("%s: session start, user \"%s\" handle \"%s\" account %s%s%s, %s, %s", s.label.c_str(),
             s.user.name.c_str(), s.user.handle.c_str(), s.user.account.c_str(),
             s.caller.address.empty() ? "" : " from ", s.caller.address.c_str(),
             s.user.graphics > 0 ? "ANSI" : "plain", charset_name(s.caller.charset));
    s.link_watch = loop_watch(*s.loop, s.id, s.door.link_fd, POLLIN,
                              for_session(s, [](NodeSession& t, short r) { link_readable(t, r); }));
    if (s.door.pidfd >= 0)
        s.pid_watch = loop_watch(*s.loop, s.id, s.door.pidfd, POLLIN,
                                 for_session(s, [](NodeSession& t, short) { door_exited(t); }));
    send_start(s);
    return 1;
}

void door_end_order(NodeSession& s, const std::string& why) {
    if (!s.door_running) return;
    if (!s.end_sent && s.door_said == 0) {
        s.end_sent = true;
        s.end_reason = why;
        log_line("%s: end order to the door (%s)", s.label.c_str(), why.c_str());
        link_send(s, message_packet(kDoorChannel, kMsgEnd, static_cast<int16_t>(s.claim.node)));
    }
    arm_kill_timer(s);
}

}  // namespace skyhost
