// The caller's byte stream: read and decoded into keys (the protocol's,
// the character set's), text translated and queued, the queue written,
// and the caller lost. What the caller does goes up to the session through
// the caller's hooks only.
#include "skyhost/node/caller.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

// A callback of the caller's. The caller lives inside its session, whose
// owner stays open until the session closes and before it is destroyed;
// the loop runs no callback of a closed owner, and this one also checks.
template <class F>
auto for_caller(Caller& c, F f) {
    return [loop = c.loop, owner = c.owner, caller = &c, f](auto&&... args) {
        if (loop_owner_open(*loop, owner)) f(*caller, std::forward<decltype(args)>(args)...);
    };
}

// Code page 437 text in the caller's character set, appended to `out`.
void in_charset(const Caller& c, const unsigned char* p, size_t n, std::string& out) {
    if (c.charset == Charset::utf8)
        cp437_to_utf8(p, n, out);
    else if (c.charset == Charset::ascii)
        cp437_to_ascii(p, n, out);
    else
        out.append(reinterpret_cast<const char*>(p), n);
}

// Queues bytes already in the caller's character set, in the form the
// wire needs.
void caller_append(Caller& c, std::string& bytes) {
    home_after_clear(c.clear_scan, bytes);
    if (c.protocol.send)
        c.protocol.send(c, bytes);
    else
        caller_queue(c, bytes.data(), bytes.size());
}

void caller_readable(Caller& c, short revents) {
    Batch batch(c);
    unsigned char buf[4096];
    ssize_t n;
    for (;;) {
        if (c.socket)
            n = recv(c.in_fd, buf, sizeof buf, MSG_DONTWAIT);
        else
            n = read(c.in_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!(revents & (POLLHUP | POLLERR))) return;
    }
    if (n <= 0) {
        caller_lost(c, n == 0 ? "end of input" : strerror(errno));
        return;
    }
    caller_receive(c, buf, static_cast<size_t>(n));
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

}  // namespace

void caller_attach(Caller& c, CallerKind kind, int in_fd, int out_fd) {
    assert(c.loop != nullptr && c.on_keys && c.on_lost && c.on_flushed);  // session_open's
    assert(kind == CallerKind::carried ? c.carried.write && c.carried.set_reading
                                       : in_fd >= 0 && out_fd >= 0);
    c.kind = kind;
    c.in_fd = in_fd;
    c.out_fd = out_fd;
    c.last_input = now_ms();
    if (kind == CallerKind::carried) {  // the front door reads and writes it
        c.reading = true;
        return;
    }
    int type = 0;
    socklen_t len = sizeof type;
    c.socket = getsockopt(in_fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
    c.in_watch = loop_watch(*c.loop, c.owner, in_fd, POLLIN, for_caller(c, caller_readable));
    c.reading = c.in_watch != 0;
    c.out_watch = loop_watch(*c.loop, c.owner, out_fd, 0,
                             for_caller(c, [](Caller& t, short) { caller_flush(t); }));
}

void caller_detach(Caller& c) {
    if (c.in_watch) loop_unwatch(*c.loop, c.in_watch);
    if (c.out_watch) loop_unwatch(*c.loop, c.out_watch);
    c.in_watch = c.out_watch = 0;
    c.gone = true;
}

void caller_set_reading(Caller& c, bool reading) {
    if (c.gone || reading == c.reading) return;
    if (c.kind == CallerKind::carried)
        c.carried.set_reading(reading);
    else if (c.in_watch)
        loop_set_events(*c.loop, c.in_watch, reading ? POLLIN : 0);
    else
        return;  // never attached
    c.reading = reading;
}

void caller_text(Caller& c, const char* data, size_t n, bool line_ends) {
    if (c.gone || n == 0) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    std::string bytes;
    bytes.reserve(n + n / 2 + 16);
    if (line_ends) {
        // Every line end becomes CR LF: a CR gains its LF, and a LF that
        // already follows a CR (or stands alone, as in text files with LF
        // line ends) is not doubled. The text between goes in runs.
        for (size_t i = 0; i < n;) {
            size_t end = i;
            while (end < n && p[end] != '\r' && p[end] != '\n')
                end++;
            if (end > i) {
                in_charset(c, p + i, end - i, bytes);
                c.text_after_cr = false;
            }
            if (end == n) break;
            if (p[end] == '\r' || !c.text_after_cr) bytes += "\r\n";
            c.text_after_cr = p[end] == '\r';
            i = end + 1;
        }
    } else {
        in_charset(c, p, n, bytes);
    }
    if (!bytes.empty()) caller_append(c, bytes);
    if (c.batch == 0) caller_flush(c);
}

void caller_print(Caller& c, const std::string& text) {
    caller_text(c, text.data(), text.size());
}

// Past the cap nothing is queued: a caller that far behind is hung up.
void caller_queue(Caller& c, const char* data, size_t n) {
    if (c.gone) return;
    if (c.out.size() + n > kOutputCap) {
        caller_lost(c, "output not taken");
        return;
    }
    c.out.append(data, n);
}

void caller_flush(Caller& c) {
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
            caller_lost(c, why.c_str());
            return;
        }
        done += static_cast<size_t>(n);
    }
    c.out.erase(0, done);
    if (c.out_watch) loop_set_events(*c.loop, c.out_watch, c.out.empty() ? 0 : POLLOUT);
    c.on_flushed();
}

void caller_lost(Caller& c, const char* why) {
    if (c.gone) return;
    caller_detach(c);
    c.out.clear();
    c.on_lost(why);
}

void caller_receive(Caller& c, const unsigned char* data, size_t n) {
    if (c.protocol.receive)
        c.protocol.receive(c, data, n);
    else
        caller_input(c, data, n);
}

void caller_input(Caller& c, const unsigned char* data, size_t n) {
    if (c.gone) return;
    c.last_input = now_ms();
    std::string bytes;
    if (c.charset == Charset::utf8)
        utf8_to_cp437(c.decoder, data, n, bytes);
    else
        bytes.assign(reinterpret_cast<const char*>(data), n);
    Batch batch(c);
    c.on_keys(bytes);
}

int terminal_side(int reported, int known) {
    if (reported <= 0) return known;
    return std::min(reported, kMaxTerminalSide);
}

}  // namespace skyhost
