// The caller's side of a node session: the byte stream (raw, a BBS's
// socket with its telnet commands stripped, or telnet negotiated by this
// host), the output queue and its back-pressure, the idle and time limits,
// and the caller's keys, for the door or for the host's own dialogue.
#include "skyhost/node/caller.h"

#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/node/relay.h"
#include "skyhost/node/rlogin_input.h"
#include "skyhost/node/session.h"

namespace skyhost {

namespace {

// What the host's own server offers and asks for (CallerKind::telnet); on a
// BBS's socket nothing is negotiated (libtelnet's proxy mode).
// BINARY (RFC 856) is accepted both ways when the client asks, as BBS
// servers do: the door's bytes are 8-bit code page 437.
const telnet_telopt_t kServerOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0}};

const telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};

// Every byte for the caller passes here. Past the cap nothing is queued:
// a caller that far behind is hung up.
void caller_queue(NodeSession& s, const char* data, size_t n) {
    if (s.caller.gone) return;
    if (s.caller.out.size() + n > kOutputCap) {
        caller_lost(s, "output not taken");
        return;
    }
    s.caller.out.append(data, n);
}

void telnet_event(telnet_t*, telnet_event_t* ev, void* user) {
    NodeSession& s = *static_cast<NodeSession*>(user);
    switch (ev->type) {
        case TELNET_EV_DATA:
            caller_input(s, reinterpret_cast<const unsigned char*>(ev->data.buffer), ev->data.size);
            break;
        case TELNET_EV_SEND:
            caller_queue(s, ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_WILL:
            // A client that says WILL and WONT over and over is asked a few
            // times only.
            if (s.caller.kind == CallerKind::telnet && ev->neg.telopt == TELNET_TELOPT_TTYPE &&
                s.caller.type_requests++ < kMaxTerminalTypeRequests)
                telnet_ttype_send(s.caller.telnet);
            break;
        case TELNET_EV_TTYPE:
            if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name != nullptr)
                s.caller.terminal_type = std::string(ev->ttype.name).substr(0, 40);
            break;
        case TELNET_EV_SUBNEGOTIATION:
            if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
                const unsigned char* b = reinterpret_cast<const unsigned char*>(ev->sub.buffer);
                s.caller.width = terminal_side((b[0] << 8) | b[1], s.caller.width);
                s.caller.height = terminal_side((b[2] << 8) | b[3], s.caller.height);
            }
            break;
        default:  // other commands are dropped; nothing reaches the door
            break;
    }
}

// Code page 437 text in the caller's character set, appended to `out`.
void in_charset(const NodeSession& s, const unsigned char* p, size_t n, std::string& out) {
    if (s.charset == Charset::utf8)
        cp437_to_utf8(p, n, out);
    else if (s.charset == Charset::ascii)
        cp437_to_ascii(p, n, out);
    else
        out.append(reinterpret_cast<const char*>(p), n);
}

// Queues bytes already in the caller's character set, in the form the
// transport needs.
void caller_append(NodeSession& s, std::string& bytes) {
    home_after_clear(s.clear_scan, bytes);
    switch (s.caller.kind) {
        case CallerKind::telnet:
            telnet_send(s.caller.telnet, bytes.data(), bytes.size());  // escapes 0xFF
            break;
        case CallerKind::bbs_socket:
            // Some BBS software relays this socket and escapes 0xFF itself,
            // some hands over the raw telnet socket: 0xFF never goes out.
            // (Code page 437 0xFF is a no-break space; UTF-8 has no 0xFF.)
            for (char& c : bytes)
                if (static_cast<unsigned char>(c) == 0xFF) c = ' ';
            caller_queue(s, bytes.data(), bytes.size());
            break;
        case CallerKind::stream:
        case CallerKind::carried:
        case CallerKind::rlogin:
            caller_queue(s, bytes.data(), bytes.size());
            break;
    }
}

void idle_check(NodeSession& s);

void arm_idle(NodeSession& s) {
    if (s.idle_timer) loop_cancel(*s.loop, s.idle_timer);
    s.idle_timer = 0;
    if (s.idle_limit_ms <= 0 || s.caller.gone) return;
    int64_t warn_ahead = s.idle_limit_ms >= 120000 ? 60000 : s.idle_limit_ms / 2;
    int64_t due =
        s.last_input_ms + (s.idle_warned ? s.idle_limit_ms : s.idle_limit_ms - warn_ahead);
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
    int64_t idle = now_ms() - s.last_input_ms;
    int64_t warn_ahead = s.idle_limit_ms >= 120000 ? 60000 : s.idle_limit_ms / 2;
    Batch batch(s);
    if (idle >= s.idle_limit_ms) {
        caller_print(s, "\r\n*** You have been idle too long; the session ends. ***\r\n");
        log_line("%s: idle limit reached", s.label.c_str());
        if (s.door_running) {
            door_end_order(s, "idle limit");
        } else {
            caller_flush(s);
            caller_lost(s, "idle limit");
        }
        return;
    }
    if (!s.idle_warned && idle >= s.idle_limit_ms - warn_ahead) {
        s.idle_warned = true;
        caller_print(s, "\r\n*** Are you still there? Without a key the session ends in " +
                            duration_text(s.idle_limit_ms - idle) + ". ***\r\n");
    }
    arm_idle(s);
}

void time_check(NodeSession& s) {
    s.time_timer = 0;
    if (s.caller.gone || s.time_end_ms == 0) return;
    Batch batch(s);
    int64_t left = s.time_end_ms - now_ms();
    if (left <= 0) {
        caller_print(s, "\r\n*** Your time is up. ***\r\n");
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
        caller_print(s, "\r\n*** You have " + std::to_string(minutes) +
                            (minutes == 1 ? " minute" : " minutes") + " left. ***\r\n");
        s.time_warned = crossed;
    }
    int64_t next = left;
    for (int m : kWarnings)
        if (s.time_warned > m && left > m * 60000LL)
            next = std::min<int64_t>(next, left - m * 60000LL);
    s.time_timer = loop_timer(*s.loop, s.id, next, for_session(s, time_check));
}

void caller_readable(NodeSession& s, short revents) {
    Batch batch(s);
    unsigned char buf[4096];
    ssize_t n;
    for (;;) {
        if (s.caller.socket)
            n = recv(s.caller.in_fd, buf, sizeof buf, MSG_DONTWAIT);
        else
            n = read(s.caller.in_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!(revents & (POLLHUP | POLLERR))) return;
    }
    if (n <= 0) {
        caller_lost(s, n == 0 ? "end of input" : strerror(errno));
        return;
    }
    caller_receive(s, buf, static_cast<size_t>(n));
}

// Writes what the caller's transport takes now: the bytes taken, 0 when it
// takes none now, -1 when the caller is gone (`why` says how).
ssize_t write_some(Caller& c, const char* data, size_t n, std::string& why) {
    if (c.kind == CallerKind::carried) {
        ssize_t taken = c.carried.write(data, n);
        if (taken < 0) why = "the channel is closed";
        return taken;
    }
    for (;;) {
        ssize_t taken = c.socket ? send(c.out_fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : write(c.out_fd, data, n);
        if (taken < 0 && errno == EINTR) continue;
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (taken > 0) return taken;
        why = taken == 0 ? "output closed" : strerror(errno);
        return -1;
    }
}

void caller_writable(NodeSession& s) {
    caller_flush(s);
}

void output_stalled(NodeSession& s) {
    s.caller.stall_timer = 0;
    if (!s.quiet)
        log_line("%s: the caller took no output for %d s", s.label.c_str(),
                 static_cast<int>(kOutputStallMs / 1000));
    caller_lost(s, "output not taken");
}

}  // namespace

// The caller is read while its output and the door's input have room; a
// queue that filled up must drain to the low-water mark before reading
// starts again. The stall timer runs while the output queue is full, and
// stops only when it has drained: the caller has kOutputStallMs to take
// 48 KiB (the kernel taking a few bytes now and then does not count).
void update_caller_events(NodeSession& s) {
    Caller& c = s.caller;
    bool carried = c.kind == CallerKind::carried;
    if (c.gone || (!c.in_watch && !carried)) return;
    c.output_full = c.out.size() >= (c.output_full ? kOutputLowWater : kOutputHighWater);
    c.input_full = s.link_queued >= (c.input_full ? kOutputLowWater : kOutputHighWater);
    bool read = !c.output_full && !c.input_full;
    if (read != c.reading) {
        if (carried)
            c.carried.set_reading(read);
        else
            loop_set_events(*s.loop, c.in_watch, read ? POLLIN : 0);
    }
    c.reading = read;
    if (c.output_full && !c.stall_timer) {
        c.stall_timer = loop_timer(*s.loop, s.id, kOutputStallMs, for_session(s, output_stalled));
    } else if (!c.output_full && c.stall_timer) {
        loop_cancel(*s.loop, c.stall_timer);
        c.stall_timer = 0;
    }
}

namespace {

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
    caller_print(s, echo);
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
            caller_print(s, echo);
            echo.clear();
            std::function<void(const std::string&)> take = s.on_host_input;
            take(std::string(1, static_cast<char>(c)));
            continue;
        }
        if (!editor_feed(s.editor, c, echo, line)) continue;
        caller_print(s, echo);  // the echo of the line before what answers it
        echo.clear();
        std::function<void(const std::string&)> take = s.on_host_input;
        take(line);
    }
    caller_print(s, echo);
    if (s.after_host_input && !s.caller.gone && !s.door_running) {
        std::function<void(NodeSession&)> after = s.after_host_input;
        after(s);
    }
}

}  // namespace

void caller_receive(NodeSession& s, const unsigned char* data, size_t n) {
    Caller& c = s.caller;
    if (c.telnet != nullptr) {
        telnet_recv(c.telnet, reinterpret_cast<const char*>(data), n);
    } else if (c.kind == CallerKind::rlogin) {
        std::string keys;
        std::vector<WindowSize> sizes;
        rlogin_input(c.window_held, data, n, keys, sizes);
        for (const WindowSize& w : sizes) {
            c.width = terminal_side(w.columns, c.width);
            c.height = terminal_side(w.rows, c.height);
        }
        if (!keys.empty())  // a window size alone is no key: the idle limit runs on
            caller_input(s, reinterpret_cast<const unsigned char*>(keys.data()), keys.size());
    } else {
        caller_input(s, data, n);
    }
}

Caller::~Caller() {
    if (telnet) telnet_free(telnet);
}

void caller_attach(NodeSession& s, CallerKind kind, int in_fd, int out_fd) {
    s.caller.kind = kind;
    s.caller.in_fd = in_fd;
    s.caller.out_fd = out_fd;
    s.last_input_ms = now_ms();
    if (kind == CallerKind::carried) {  // the front door reads and writes it
        s.caller.reading = true;
        return;
    }
    int type = 0;
    socklen_t len = sizeof type;
    s.caller.socket = getsockopt(in_fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
    if (kind == CallerKind::telnet)
        s.caller.telnet = telnet_init(kServerOptions, telnet_event, 0, &s);
    else if (kind == CallerKind::bbs_socket)
        s.caller.telnet = telnet_init(kNoOptions, telnet_event, TELNET_FLAG_PROXY, &s);
    s.caller.in_watch = loop_watch(*s.loop, s.id, in_fd, POLLIN, for_session(s, caller_readable));
    s.caller.reading = s.caller.in_watch != 0;
    s.caller.out_watch =
        loop_watch(*s.loop, s.id, out_fd, 0,
                   for_session(s, [](NodeSession& t, short) { caller_writable(t); }));
    if (kind == CallerKind::telnet) {
        Batch batch(s);
        telnet_negotiate(s.caller.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(s.caller.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(s.caller.telnet, TELNET_DO, TELNET_TELOPT_NAWS);
        telnet_negotiate(s.caller.telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
    }
}

void caller_detach(NodeSession& s) {
    if (s.caller.in_watch) loop_unwatch(*s.loop, s.caller.in_watch);
    if (s.caller.out_watch) loop_unwatch(*s.loop, s.caller.out_watch);
    s.caller.in_watch = s.caller.out_watch = 0;
    for (int* timer : {&s.idle_timer, &s.time_timer, &s.caller.stall_timer}) {
        if (*timer) loop_cancel(*s.loop, *timer);
        *timer = 0;
    }
    s.caller.gone = true;
}

void caller_text(NodeSession& s, const char* data, size_t n, bool from_door_message) {
    if (s.caller.gone || n == 0) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    std::string bytes;
    bytes.reserve(n + n / 2 + 16);
    if (from_door_message && s.user.linefeed == 'Y') {
        // Every line end becomes CR LF: a CR gains its LF, and a LF that
        // already follows a CR (or stands alone, as in text files with LF
        // line ends) is not doubled. The text between goes in runs.
        for (size_t i = 0; i < n;) {
            size_t end = i;
            while (end < n && p[end] != '\r' && p[end] != '\n')
                end++;
            if (end > i) {
                in_charset(s, p + i, end - i, bytes);
                s.text_after_cr = false;
            }
            if (end == n) break;
            if (p[end] == '\r' || !s.text_after_cr) bytes += "\r\n";
            s.text_after_cr = p[end] == '\r';
            i = end + 1;
        }
    } else {
        in_charset(s, p, n, bytes);
    }
    if (!bytes.empty()) caller_append(s, bytes);
    if (s.batch == 0) caller_flush(s);
}

void caller_print(NodeSession& s, const std::string& text) {
    caller_text(s, text.data(), text.size());
}

void caller_flush(NodeSession& s) {
    Caller& c = s.caller;
    if (c.gone) {
        c.out.clear();
        return;
    }
    size_t done = 0;
    while (done < c.out.size()) {
        std::string why;
        ssize_t n = write_some(c, c.out.data() + done, c.out.size() - done, why);
        if (n == 0) break;
        if (n < 0) {
            c.out.clear();
            caller_lost(s, why.c_str());
            return;
        }
        done += static_cast<size_t>(n);
    }
    c.out.erase(0, done);
    if (c.out_watch) loop_set_events(*s.loop, c.out_watch, c.out.empty() ? 0 : POLLOUT);
    if (s.link_watch && c.out.size() < kOutputLowWater) update_link_events(s);
    update_caller_events(s);
}

void caller_lost(NodeSession& s, const char* why) {
    if (s.caller.gone) return;
    if (!s.quiet) log_line("%s: caller gone (%s)", s.label.c_str(), why);
    caller_detach(s);
    s.caller.out.clear();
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

void caller_input(NodeSession& s, const unsigned char* data, size_t n) {
    if (s.caller.gone) return;
    s.last_input_ms = now_ms();
    if (s.idle_warned) {
        s.idle_warned = false;
        arm_idle(s);
    }
    std::string bytes;
    if (s.charset == Charset::utf8)
        utf8_to_cp437(s.decoder, data, n, bytes);
    else
        bytes.assign(reinterpret_cast<const char*>(data), n);
    Batch batch(s);
    if (s.door_running)
        input_to_door(s, bytes);
    else
        input_to_host(s, bytes);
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
