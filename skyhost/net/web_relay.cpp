// The WebSocket relay (web_relay.h). One WebSocket caller is a Relay (the
// WebSocket's session data), a relay end (the thread's side of the socket
// pair, adopted as a plain descriptor whose opaque user data points back
// at the WebSocket) and a reading side (the second descriptor of the
// browser's socket, adopted the same way). The relay end and the reading
// side clear their pointers in the Relay when they go, and the WebSocket
// clears theirs when it goes first. Everything here runs in the web
// thread but web_take_callers, which runs on the server's loop.
#include "skyhost/net/web_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "skyhost/core/common.h"
#include "skyhost/net/connection.h"
#include "skyhost/net/linger.h"
#include "skyhost/net/web_door.h"
#include "skyhost/net/web_pages.h"
#include "skyhost/net/ws_frames.h"

namespace skyhost {

namespace {

const char kProtocol[] = "skyraid";
constexpr int kMaxHeader = 4096;
// The socket pair's buffers (the kernel doubles them): small, so that a
// browser that stops reading shows in the server's own queue at once.
constexpr int kRelayBuffer = 16 * 1024;

// The library hands it over zeroed and frees it: plain data only.
struct Relay {
    bool open;                       // established: counted among the callers
    bool closing;                    // the server has hung up
    lws* end;                        // the relay end, nullptr once it is gone
    int fd;                          // its descriptor (the library closes it)
    lws* reader;                     // the browser's socket as read here, nullptr once gone
    char address[INET6_ADDRSTRLEN];  // the caller's, as the server is to count it
    unsigned char out[LWS_PRE + kWebFrame];
    size_t out_len;
    // The browser's bytes as they came, read into frames (ws_frames.h), and
    // the payload that the server's end has not taken yet.
    WsFrames frames;
    unsigned char raw[kWebFrame];
    size_t raw_len;
    unsigned char in[kWebFrame];
    size_t in_len, in_at;
    int close_code;  // the close to send (the stream broke a rule, or the client closed)
    unsigned char pong[LWS_PRE + 125];
};

// The Relay of the WebSocket a relay end or reading side stands for;
// nullptr once the WebSocket is gone.
Relay* relay_of(lws* wsi, lws*& ws) {
    ws = static_cast<lws*>(lws_get_opaque_user_data(wsi));
    return ws != nullptr ? static_cast<Relay*>(lws_wsi_user(ws)) : nullptr;
}

std::string header(lws* wsi, lws_token_indexes h) {
    int n = lws_hdr_total_length(wsi, h);
    if (n <= 0 || n > kMaxHeader) return "";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    if (lws_hdr_copy(wsi, text.data(), n + 1, h) < 0) return "";
    text.resize(static_cast<size_t>(n));
    return text;
}

// --- the WebSocket's opening ------------------------------------------------------

// The caller's address: the peer's, or behind a proxy of --web-proxy the
// last address of X-Forwarded-For (the one that proxy added).
std::string caller_address(const WebDoor& w, lws* wsi, const std::string& peer) {
    Netblock p;
    bool proxied = false;
    if (parse_netblock(peer, p))
        for (const Netblock& b : w.config.proxies)
            proxied = proxied || netblock_contains(b, p);
    if (!proxied) return peer;
    std::string chain = header(wsi, WSI_TOKEN_X_FORWARDED_FOR);
    size_t comma = chain.rfind(',');
    std::string last = trim(comma == std::string::npos ? chain : chain.substr(comma + 1));
    Netblock a;
    return last.find('/') == std::string::npos && parse_netblock(last, a) ? last : peer;
}

// The handshake, while its headers are still there: 0 to take the
// WebSocket (room for one more caller, an Origin the page server's rule
// allows), its caller's address kept; 1 to refuse it.
int filter(WebDoor& w, lws* ws, Relay* r) {
    if (w.callers >= w.config.max_callers || r == nullptr) return 1;
    if (!web_origin_allowed(w.config.origins, header(ws, WSI_TOKEN_ORIGIN),
                            header(ws, WSI_TOKEN_HOST)))
        return 1;
    const Source* source = web_http_source(w, ws);
    std::string address = caller_address(w, ws, source != nullptr ? source->address : "?");
    snprintf(r->address, sizeof r->address, "%s", address.c_str());
    return 0;
}

// Adopts `fd` as a plain descriptor of the protocol `name` that stands for
// the WebSocket `ws`; nullptr (and `fd` closed) when the library cannot.
lws* adopt_for(WebDoor& w, lws* ws, int fd, const char* name) {
    lws_adopt_desc_t info = {};
    info.vh = w.vhost;
    info.type = LWS_ADOPT_RAW_FILE_DESC;
    info.fd.filefd = fd;
    info.vh_prot_name = name;
    info.opaque = ws;
    lws* l = lws_adopt_descriptor_vhost_via_info(&info);
    if (l == nullptr) close(fd);
    return l;
}

// Opens the reading side: a second descriptor of the browser's socket,
// watched by the library as a plain descriptor, while the library's own
// reading of the WebSocket stops.
int open_reader(WebDoor& w, lws* ws, Relay& r) {
    int fd = fcntl(lws_get_socket_fd(ws), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return 0;
    r.reader = adopt_for(w, ws, fd, "skyraid-reader");
    if (r.reader == nullptr) return 0;
    lws_rx_flow_control(ws, 0);
    return 1;
}

// Puts a caller in the queue the server's loop takes from, and wakes it.
void hand_over(WebDoor& w, int fd, const std::string& address) {
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.handed.push_back(WebCaller{fd, address});
    }
    uint64_t one = 1;
    if (write(w.event_fd, &one, sizeof one) < 0) {
        // The counter is full only when the server has stopped taking
        // callers; they are closed when the door stops.
    }
}

// The socket pair: this thread's end adopted as the relay end, the other
// handed to the server's loop.
int open_pair(WebDoor& w, lws* ws, Relay& r) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    int buffer = kRelayBuffer;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    r.end = adopt_for(w, ws, pair[1], "skyraid-relay");
    if (r.end == nullptr) {
        close(pair[0]);
        return 0;
    }
    r.fd = pair[1];
    hand_over(w, pair[0], r.address);
    return 1;
}

// The WebSocket is open: from now on a caller of the server's, not an
// HTTP connection. -1 to close it when the relay cannot be set up.
int established(WebDoor& w, lws* ws, Relay& r) {
    web_http_leave(w, ws);
    r.open = true;
    w.callers++;
    return open_reader(w, ws, r) && open_pair(w, ws, r) ? 0 : -1;
}

// --- the browser's frames to the server ---------------------------------------------

// What the frames carry goes to the server's end at once; what that end
// cannot take yet waits here, and the browser is not read meanwhile.
void relay_input(lws* ws, Relay& r) {
    while (r.raw_len > 0 && r.in_len == 0 && r.frames.error == 0 && !r.frames.closed) {
        size_t got = 0;
        size_t used =
            ws_frames_read(r.frames, kWebMaxMessage, r.raw, r.raw_len, r.in, sizeof r.in, got);
        memmove(r.raw, r.raw + used, r.raw_len - used);
        r.raw_len -= used;
        r.in_len = got;
        r.in_at = 0;
        if (r.in_len > 0 && r.end != nullptr && !r.closing) {
            ssize_t n = send(r.fd, r.in, r.in_len, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) r.in_at = static_cast<size_t>(n);
            if (r.in_at < r.in_len) lws_callback_on_writable(r.end);
        }
        if (r.in_at >= r.in_len || r.end == nullptr || r.closing) r.in_len = r.in_at = 0;
    }
    if (r.frames.error != 0 || r.frames.closed) {
        if (r.close_code == 0) r.close_code = r.frames.error ? r.frames.error : r.frames.close_code;
        r.raw_len = 0;  // what follows is read and dropped
    }
    if (r.frames.ping_due || r.close_code != 0) lws_callback_on_writable(ws);
    if (r.reader != nullptr)
        lws_rx_flow_control(r.reader, r.in_len == 0 && r.raw_len < sizeof r.raw);
}

// The browser's socket has bytes: as many as there is room for.
int reader_input(lws* ws, Relay& r) {
    unsigned char drop[4096];
    bool dropping = r.close_code != 0;
    unsigned char* to = dropping ? drop : r.raw + r.raw_len;
    size_t room = dropping ? sizeof drop : sizeof r.raw - r.raw_len;
    if (room == 0) return 0;
    ssize_t n = recv(lws_get_socket_fd(r.reader), to, room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (n <= 0) return -1;  // the browser is gone
    if (!dropping) r.raw_len += static_cast<size_t>(n);
    relay_input(ws, r);
    return 0;
}

// The server's end took room again: the rest of the payload goes to it,
// then the next frames.
int end_writable(lws* end, lws* ws, Relay& r) {
    if (r.in_len == 0) return 0;
    ssize_t n = send(r.fd, r.in + r.in_at, r.in_len - r.in_at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (n > 0) r.in_at += static_cast<size_t>(n);
    if (r.in_at < r.in_len) {
        lws_callback_on_writable(end);
        return 0;
    }
    r.in_len = r.in_at = 0;
    relay_input(ws, r);
    return 0;
}

// --- the server's bytes to the browser ---------------------------------------------

// The server's end has bytes: one frame's worth, held until the browser
// has it.
int end_readable(lws* end, lws* ws, Relay& r) {
    if (r.out_len > 0) {  // one frame at a time
        lws_rx_flow_control(end, 0);
        return 0;
    }
    ssize_t n = recv(r.fd, r.out + LWS_PRE, kWebFrame, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    if (n <= 0) return -1;  // the server hung up
    r.out_len = static_cast<size_t>(n);
    lws_rx_flow_control(end, 0);
    lws_callback_on_writable(ws);
    return 0;
}

// The WebSocket ends within kWebTimeoutSecs once it has sent what it holds.
void close_soon(lws* ws, Relay& r) {
    r.closing = true;
    lws_set_timeout(ws, PENDING_TIMEOUT_CLOSE_SEND, kWebTimeoutSecs);
    lws_callback_on_writable(ws);
}

// The browser may be written: a pong first, then a close the frames ask
// for, then the frame that waits, then the close of a server that hung up.
int browser_writable(lws* ws, Relay& r) {
    if (r.frames.ping_due) {
        r.frames.ping_due = false;
        memcpy(r.pong + LWS_PRE, r.frames.ping, r.frames.ping_len);
        if (lws_write(ws, r.pong + LWS_PRE, r.frames.ping_len, LWS_WRITE_PONG) < 0) return -1;
        lws_callback_on_writable(ws);
        return 0;
    }
    if (r.close_code != 0) {
        lws_close_reason(ws, static_cast<lws_close_status>(r.close_code), nullptr, 0);
        return -1;
    }
    if (r.out_len > 0) {
        int n = lws_write(ws, r.out + LWS_PRE, r.out_len, LWS_WRITE_BINARY);
        if (n < static_cast<int>(r.out_len)) return -1;
        r.out_len = 0;
        if (r.end != nullptr) lws_rx_flow_control(r.end, 1);
    }
    if (r.closing) {
        lws_close_reason(ws, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
        return -1;
    }
    return 0;
}

// --- the ends ------------------------------------------------------------------------

// The WebSocket is gone: its reading side goes, and its relay end is shut
// down (the server sees the hang-up now) and goes.
void browser_gone(WebDoor& w, Relay& r) {
    if (r.reader != nullptr) {
        lws_set_opaque_user_data(r.reader, nullptr);
        lws_set_timeout(r.reader, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
        r.reader = nullptr;
    }
    if (!r.open) return;
    r.open = false;
    w.callers--;
    if (r.end == nullptr) return;
    shutdown(r.fd, SHUT_RDWR);
    lws_set_opaque_user_data(r.end, nullptr);
    lws_set_timeout(r.end, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
    r.end = nullptr;
}

// --- the protocols ---------------------------------------------------------------------

// The game's WebSocket.
int game_callback(lws* wsi, lws_callback_reasons reason, void* user, void*, size_t) {
    WebDoor& w = web_door_of(wsi);
    Relay* r = static_cast<Relay*>(user);
    switch (reason) {
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return filter(w, wsi, r);
        case LWS_CALLBACK_ESTABLISHED:
            return established(w, wsi, *r);
        case LWS_CALLBACK_RECEIVE:  // frames sent before the handshake's answer: no browser's
            r->close_code = kWsProtocolError;
            lws_callback_on_writable(wsi);
            return 0;
        case LWS_CALLBACK_SERVER_WRITEABLE:
            return browser_writable(wsi, *r);
        case LWS_CALLBACK_CLOSED:
            browser_gone(w, *r);
            return 0;
        default:
            return 0;
    }
}

// The thread's end of a caller's socket pair.
int relay_callback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    lws* ws = nullptr;
    Relay* r = relay_of(wsi, ws);
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE:
            return r == nullptr ? -1 : end_readable(wsi, ws, *r);
        case LWS_CALLBACK_RAW_WRITEABLE_FILE:
            return r == nullptr ? 0 : end_writable(wsi, ws, *r);
        case LWS_CALLBACK_RAW_CLOSE_FILE:
            if (r != nullptr) {  // the server hung up: so does the WebSocket, soon
                r->end = nullptr;
                close_soon(ws, *r);
            }
            return 0;
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;
        default:
            return 0;
    }
}

// The reading side of a browser's socket (open_reader).
int reader_callback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    lws* ws = nullptr;
    Relay* r = relay_of(wsi, ws);
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE:
            return r == nullptr ? -1 : reader_input(ws, *r);
        case LWS_CALLBACK_RAW_CLOSE_FILE:
            if (r != nullptr) {  // the browser is gone: so is its WebSocket
                r->reader = nullptr;
                lws_set_timeout(ws, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
            }
            return 0;
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;
        default:
            return 0;
    }
}

// --- the hand-over, on the server's loop ---------------------------------------------

// The callers handed over since the last call; the server owns their fds.
std::vector<WebCaller> take_callers(WebDoor& web) {
    uint64_t count;
    while (read(web.event_fd, &count, sizeof count) > 0) {
    }
    std::vector<WebCaller> callers;
    std::lock_guard<std::mutex> lock(web.mutex);
    callers.swap(web.handed);
    return callers;
}

}  // namespace

void web_relay_configure(std::vector<lws_protocols>& out) {
    out.push_back({kProtocol, game_callback, sizeof(Relay), kWebMaxMessage, 0, nullptr, kWebFrame});
    out.push_back({"skyraid-relay", relay_callback, 0, 0, 0, nullptr, 0});
    out.push_back({"skyraid-reader", reader_callback, 0, 0, 0, nullptr, 0});
}

void web_take_callers(Server& srv) {
    assert(srv.web != nullptr);
    for (const WebCaller& w : take_callers(*srv.web)) {
        Source source = source_of(srv.admission.config, w.address);
        std::string refusal;
        if (srv.stopping || !connection_admit(srv, source, refusal)) {
            linger_close(srv.loop, srv.lingering, w.fd, refusal.data(), refusal.size());
            continue;
        }
        // The page's terminal is of the xterm family and speaks UTF-8.
        Connection& c = connection_start(srv, source, w.fd, WayIn::web);
        c.s.caller.terminal_type = "xterm";
        caller_attach(c.s.caller, CallerKind::stream, w.fd, w.fd);
        connection_greet(srv, c);
    }
}

}  // namespace skyhost
