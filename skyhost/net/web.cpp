// The web front door (web.h). The functions of the WebDoor run in the web
// thread, apart from the hand-over queue (under its mutex), the start and
// the end; the front door's functions at the bottom run on the server's
// loop.
//
// The listening socket is the server's; the thread accepts on it itself
// (adopted into libwebsockets as a plain descriptor), so that every
// connection passes the HTTP admission before the library sees it. Each
// connection carries its id as the library's opaque user data; the id's
// entry in `http` is what it counts against its source, dropped when the
// connection becomes a WebSocket or when the library destroys it.
//
// One WebSocket caller is a Relay (the WebSocket's session data) and a relay
// end, the thread's side of the socket pair, adopted as a plain descriptor
// whose opaque user data points back at the WebSocket. Either side that
// goes first clears the other's pointer, so that no callback ever reaches a
// connection that is gone:
// - the browser leaves: the relay end is shut down at once (the server sees
//   the hang-up) and closed by the library;
// - the server hangs up: the relay end reads its end, and the WebSocket
//   sends what it still holds and closes, within kWebTimeoutSecs.
#include "skyhost/net/web.h"

#include <arpa/inet.h>
#include <ev.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/net/linger.h"
#include "skyhost/net/sockets.h"
#include "skyhost/net/ws_frames.h"

namespace skyhost {

namespace {

constexpr int kAcceptsPerWake = 64;
constexpr int kMaxHeader = 4096;
constexpr int kHeaderPool = 64;  // connections reading their headers at once
constexpr int kLibraryLinesPerMinute = 10;
constexpr lws_usec_t kTidyUs = 10 * LWS_US_PER_SEC;
constexpr lws_usec_t kAcceptPauseUs = 100 * LWS_US_PER_MS;
// The socket pair's buffers (the kernel doubles them): small, so that a
// browser that stops reading shows in the server's own queue at once.
constexpr int kRelayBuffer = 16 * 1024;

const char kProtocol[] = "skyraid";

struct WebConfig {
    std::string root;                  // the page's folder: index.html, its script, xterm
    std::string font_dir;              // the font's installed folder, served under /font/
    std::vector<std::string> origins;  // pages that may open the WebSocket; empty: its own host
    AdmissionConfig http;              // HTTP connections: per source, in all, a minute
    int max_callers = 1024;            // WebSockets open at once
    std::vector<Netblock> proxies;     // whose X-Forwarded-For names the caller
};

// A WebSocket caller for the server: its end of the byte stream and its
// address.
struct WebCaller {
    int fd = -1;
    std::string address;
};

// A timer of the library's and its door; the timer first, so that the
// library's pointer to it is a pointer to the whole.
struct DoorTimer {
    lws_sorted_usec_list_t sul{};
    WebDoor* door = nullptr;
};

}  // namespace

struct WebDoor {
    WebConfig config;
    int listen_fd = -1;
    int event_fd = -1;
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    struct ev_loop* loop = nullptr;  // the thread's epoll loop; none: the library's own poll
    std::thread thread;
    std::atomic<bool> stop{false};

    // The web thread's own.
    Admission http;
    std::unordered_map<uintptr_t, Source> connections;  // HTTP connections, by id
    uintptr_t next_id = 1;
    int callers = 0;    // WebSockets open
    int lingering = 0;  // refused HTTP connections ending (refuse_http)
    std::mt19937 random{std::random_device{}()};
    DoorTimer tidy_timer;
    lws* listener = nullptr;
    DoorTimer accept_timer;  // runs while accepting pauses (out of descriptors)

    // Shared with the server's thread.
    std::mutex mutex;
    std::vector<WebCaller> handed;

    // What the library's configuration points at, kept for its lifetime.
    std::vector<lws_protocol_vhost_options> headers;
    std::vector<lws_protocols> protocols;
};

namespace {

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

WebDoor& door_of(lws* wsi) {
    return *static_cast<WebDoor*>(lws_context_user(lws_get_context(wsi)));
}

std::string header(lws* wsi, lws_token_indexes h) {
    int n = lws_hdr_total_length(wsi, h);
    if (n <= 0 || n > kMaxHeader) return "";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    if (lws_hdr_copy(wsi, text.data(), n + 1, h) < 0) return "";
    text.resize(static_cast<size_t>(n));
    return text;
}

// --- HTTP connections ---------------------------------------------------------

void leave_http(WebDoor& w, lws* wsi) {
    auto it = w.connections.find(reinterpret_cast<uintptr_t>(lws_get_opaque_user_data(wsi)));
    if (it == w.connections.end()) return;
    admission_leave(w.http, it->second);
    w.connections.erase(it);
}

void resume_accepting(lws_sorted_usec_list_t* sul) {
    WebDoor& w = *reinterpret_cast<DoorTimer*>(sul)->door;
    lws_rx_flow_control(w.listener, 1);
}

// Out of descriptors: the waiting connections stay in the backlog for a
// moment instead of waking the thread for ever.
void pause_accepting(WebDoor& w) {
    lws_rx_flow_control(w.listener, 0);
    lws_sul_schedule(w.context, 0, &w.accept_timer.sul, resume_accepting, kAcceptPauseUs);
}

// A refused HTTP connection gets a 503 with the refusal's line, and its end
// as every front door's refusal ends (net/linger.h): the write side shut,
// what the browser sent read and dropped (a descriptor of the library's,
// for kLingerMs at most), then the close. Past kMaxLingering at once, a
// plain close.
void refuse_http(WebDoor& w, int fd, Verdict v) {
    const char* line = v == Verdict::refuse_rate
                           ? "Too many connections from your address; please try again in a minute."
                       : v == Verdict::refuse_total
                           ? "The server is busy; please try again later."
                           : "Too many connections from your address; please call again later.";
    std::string body = std::string(line) + "\r\n";
    std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    lws* l = nullptr;
    if (w.lingering < kMaxLingering && shutdown(fd, SHUT_WR) == 0) {
        lws_adopt_desc_t info = {};
        info.vh = w.vhost;
        info.type = LWS_ADOPT_RAW_FILE_DESC;
        info.fd.filefd = fd;
        info.vh_prot_name = "skyraid-linger";
        l = lws_adopt_descriptor_vhost_via_info(&info);
    }
    if (l == nullptr) {
        close(fd);
        return;
    }
    w.lingering++;
    lws_set_timeout(l, PENDING_TIMEOUT_CLOSE_SEND, static_cast<int>(kLingerMs / 1000));
}

// A refused HTTP connection's end: its bytes read and dropped until the
// browser closes, or the time is up.
int linger_callback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE: {
            char buf[4096];
            ssize_t n = recv(lws_get_socket_fd(wsi), buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
            return n <= 0 ? -1 : 0;
        }
        case LWS_CALLBACK_RAW_CLOSE_FILE:
            door_of(wsi).lingering--;
            return 0;
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;
        default:
            return 0;
    }
}

// Takes one waiting connection: counted against its source, or refused
// (refuse_http). 0 when none was waiting.
int accept_one(WebDoor& w) {
    sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    int fd = accept4(w.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            pause_accepting(w);
        return 0;
    }
    Source source = source_of(w.http.config, address_text(peer));
    int64_t now = now_ms();
    Verdict v = admission_ask(w.http, now, source, static_cast<uint32_t>(w.random()));
    if (v != Verdict::admit) {
        refuse_http(w, fd, v);
        Tally t = v == Verdict::refuse_rate    ? Tally::refused_rate
                  : v == Verdict::refuse_total ? Tally::refused_total
                                               : Tally::refused_source;
        admission_tally(w.http, now, source.address, t);
        return 1;
    }
    caller_socket_options(fd);
    uintptr_t id = w.next_id++;
    w.connections[id] = source;
    lws_adopt_desc_t info = {};
    info.vh = w.vhost;
    info.type = static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP);
    info.fd.sockfd = fd;
    info.opaque = reinterpret_cast<void*>(id);
    if (lws_adopt_descriptor_vhost_via_info(&info) == nullptr) {  // the library closed it
        auto it = w.connections.find(id);
        if (it != w.connections.end()) {
            admission_leave(w.http, it->second);
            w.connections.erase(it);
        }
    }
    return 1;
}

void tidy(lws_sorted_usec_list_t* sul) {
    WebDoor& w = *reinterpret_cast<DoorTimer*>(sul)->door;
    int64_t now = now_ms();
    for (const std::string& line : admission_tally_lines(w.http, now))
        log_line("web: %s", line.c_str());
    admission_tidy(w.http, now);
    lws_sul_schedule(w.context, 0, &w.tidy_timer.sul, tidy, kTidyUs);
}

// The page's own files, and nothing else: a request for any other path
// (another file of the page's folder, another font of the font's) gets 404.
struct PageFile {
    const char* path;  // as requested
    const char* file;  // in the page's folder, or the font's for the font
    const char* type;
    bool font;
};
const PageFile kPageFiles[] = {
    {"/", "index.html", "text/html", false},
    {"/index.html", "index.html", "text/html", false},
    {"/skyraid.js", "skyraid.js", "text/javascript", false},
    {"/skyraid.css", "skyraid.css", "text/css", false},
    {"/xterm.js", "xterm.js", "text/javascript", false},
    {"/xterm.css", "xterm.css", "text/css", false},
    {"/font/DejaVuSansMono.ttf", kWebFont, "font/ttf", true},
};

// Answers a request for `path`: 0 to go on with the connection, -1 to
// close it.
int serve_page_file(lws* wsi, const char* path) {
    const WebConfig& config = door_of(wsi).config;
    for (const PageFile& f : kPageFiles) {
        if (strcmp(path, f.path) != 0) continue;
        std::string file = (f.font ? config.font_dir : config.root) + "/" + f.file;
        static const char kFontCache[] = "cache-control: max-age=86400\r\n";
        int n = lws_serve_http_file(wsi, file.c_str(), f.type, f.font ? kFontCache : nullptr,
                                    f.font ? static_cast<int>(sizeof kFontCache - 1) : 0);
        return n < 0 || (n > 0 && lws_http_transaction_completed(wsi)) ? -1 : 0;
    }
    if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// The page's protocol: its files, and the end of every connection's count.
int http_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_HTTP:
            return serve_page_file(wsi, static_cast<const char*>(in));
        case LWS_CALLBACK_WSI_DESTROY:
            leave_http(door_of(wsi), wsi);
            return 0;
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;                              // a WebSocket without the game's protocol
        case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {  // door_stop wakes the loop to end it
            WebDoor* w = static_cast<WebDoor*>(lws_context_user(lws_get_context(wsi)));
            if (w != nullptr && w->stop.load() && w->loop != nullptr)
                ev_break(w->loop, EVBREAK_ALL);
            return 0;
        }
        default:
            return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

// The listening socket, as a plain descriptor of the library's.
int listen_callback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE: {
            WebDoor& w = door_of(wsi);
            for (int i = 0; i < kAcceptsPerWake && accept_one(w); i++) {
            }
            return 0;
        }
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;
        default:
            return 0;
    }
}

// --- WebSocket callers ------------------------------------------------------------

// The WebSocket ends within kWebTimeoutSecs once it has sent what it holds.
void close_soon(lws* ws, Relay& r) {
    r.closing = true;
    lws_set_timeout(ws, PENDING_TIMEOUT_CLOSE_SEND, kWebTimeoutSecs);
    lws_callback_on_writable(ws);
}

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

int hand_over(WebDoor& w, lws* ws, Relay& r, const std::string& address) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    int buffer = kRelayBuffer;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    lws_adopt_desc_t info = {};
    info.vh = w.vhost;
    info.type = LWS_ADOPT_RAW_FILE_DESC;
    info.fd.filefd = pair[1];
    info.vh_prot_name = "skyraid-relay";
    info.opaque = ws;
    r.end = lws_adopt_descriptor_vhost_via_info(&info);
    if (r.end == nullptr) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    r.fd = pair[1];
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.handed.push_back(WebCaller{pair[0], address});
    }
    uint64_t one = 1;
    if (write(w.event_fd, &one, sizeof one) < 0) {
        // The counter is full only when the server has stopped taking
        // callers; they are closed when the door stops.
    }
    return 1;
}

// The browser's bytes are read here, from a second descriptor of its
// socket, rather than by the library (which reads no more once the
// WebSocket is open), so that the frames' rules hold (ws_frames.h). What
// the frames carry goes to the server's end at once; what that end cannot
// take yet waits here, and the browser is not read meanwhile.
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

// Opens the reading side: a second descriptor of the browser's socket,
// watched by the library as a plain descriptor, while the library's own
// reading of the WebSocket stops.
int open_reader(WebDoor& w, lws* ws, Relay& r) {
    int fd = fcntl(lws_get_socket_fd(ws), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return 0;
    lws_adopt_desc_t info = {};
    info.vh = w.vhost;
    info.type = LWS_ADOPT_RAW_FILE_DESC;
    info.fd.filefd = fd;
    info.vh_prot_name = "skyraid-reader";
    info.opaque = ws;
    r.reader = lws_adopt_descriptor_vhost_via_info(&info);
    if (r.reader == nullptr) {
        close(fd);
        return 0;
    }
    lws_rx_flow_control(ws, 0);
    return 1;
}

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
    shutdown(r.fd, SHUT_RDWR);  // the server sees the hang-up now
    lws_set_opaque_user_data(r.end, nullptr);
    lws_set_timeout(r.end, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_ASYNC);
    r.end = nullptr;
}

int game_callback(lws* wsi, lws_callback_reasons reason, void* user, void*, size_t) {
    WebDoor& w = door_of(wsi);
    Relay* r = static_cast<Relay*>(user);
    switch (reason) {
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
            if (w.callers >= w.config.max_callers || r == nullptr) return 1;
            if (!web_origin_allowed(w.config.origins, header(wsi, WSI_TOKEN_ORIGIN),
                                    header(wsi, WSI_TOKEN_HOST)))
                return 1;
            // The headers are gone once the WebSocket is established.
            auto it =
                w.connections.find(reinterpret_cast<uintptr_t>(lws_get_opaque_user_data(wsi)));
            std::string address =
                caller_address(w, wsi, it != w.connections.end() ? it->second.address : "?");
            snprintf(r->address, sizeof r->address, "%s", address.c_str());
            return 0;
        }
        case LWS_CALLBACK_ESTABLISHED: {
            std::string address = r->address;
            leave_http(w, wsi);  // from now on a caller of the server's
            r->open = true;
            w.callers++;
            return open_reader(w, wsi, *r) && hand_over(w, wsi, *r, address) ? 0 : -1;
        }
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
    lws* ws = static_cast<lws*>(lws_get_opaque_user_data(wsi));
    Relay* r = ws != nullptr ? static_cast<Relay*>(lws_wsi_user(ws)) : nullptr;
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE: {
            if (r == nullptr) return -1;
            if (r->out_len > 0) {  // one frame at a time
                lws_rx_flow_control(wsi, 0);
                return 0;
            }
            ssize_t n = recv(r->fd, r->out + LWS_PRE, kWebFrame, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
            if (n <= 0) return -1;  // the server hung up
            r->out_len = static_cast<size_t>(n);
            lws_rx_flow_control(wsi, 0);
            lws_callback_on_writable(ws);
            return 0;
        }
        case LWS_CALLBACK_RAW_WRITEABLE_FILE: {
            if (r == nullptr || r->in_len == 0) return 0;
            ssize_t n =
                send(r->fd, r->in + r->in_at, r->in_len - r->in_at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (n > 0) r->in_at += static_cast<size_t>(n);
            if (r->in_at < r->in_len) {
                lws_callback_on_writable(wsi);
                return 0;
            }
            r->in_len = r->in_at = 0;
            relay_input(ws, *r);
            return 0;
        }
        case LWS_CALLBACK_RAW_CLOSE_FILE:
            if (r != nullptr) {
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
    lws* ws = static_cast<lws*>(lws_get_opaque_user_data(wsi));
    Relay* r = ws != nullptr ? static_cast<Relay*>(lws_wsi_user(ws)) : nullptr;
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

// The library's own lines: errors only, a few a minute, so that what a
// scanner makes it say cannot fill the log.
void library_line(int, const char* line) {
    static std::atomic<int64_t> since{0};
    static std::atomic<int> lines{0};
    int64_t now = now_ms();
    if (now - since.load() >= 60000) {
        since = now;
        lines = 0;
    }
    if (lines++ >= kLibraryLinesPerMinute) return;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    log_line("web: %s", text.c_str());
}

void configure(WebDoor& w, lws_context_creation_info& info) {
    w.protocols = {
        {"http", http_callback, 0, 0, 0, nullptr, 0},
        {kProtocol, game_callback, sizeof(Relay), kWebMaxMessage, 0, nullptr, kWebFrame},
        {"skyraid-relay", relay_callback, 0, 0, 0, nullptr, 0},
        {"skyraid-reader", reader_callback, 0, 0, 0, nullptr, 0},
        {"skyraid-linger", linger_callback, 0, 0, 0, nullptr, 0},
        {"skyraid-listen", listen_callback, 0, 0, 0, nullptr, 0},
        {nullptr, nullptr, 0, 0, 0, nullptr, 0},
    };
    // The page may load only its own files and talk only to its own host.
    static const char* const kHeaders[][2] = {
        {"content-security-policy:",
         "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; "
         "base-uri 'none'; form-action 'none'"},
        {"x-content-type-options:", "nosniff"},
        // Isolated from other sites' windows and resources: no other page
        // can reach into it, and its clock is not coarsened (the count's
        // dots are 5 ms apart).
        {"cross-origin-opener-policy:", "same-origin"},
        {"cross-origin-embedder-policy:", "require-corp"},
        {"referrer-policy:", "no-referrer"},
    };
    w.headers.resize(std::size(kHeaders));
    for (size_t i = 0; i < w.headers.size(); i++) {
        w.headers[i] = {};
        w.headers[i].name = kHeaders[i][0];
        w.headers[i].value = kHeaders[i][1];
        w.headers[i].next = i + 1 < w.headers.size() ? &w.headers[i + 1] : nullptr;
    }
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = w.protocols.data();
    info.headers = w.headers.data();
    info.user = &w;
    info.gid = info.uid = -1;
    info.server_string = "skyhost";
    info.max_http_header_data = kMaxHeader;
    info.max_http_header_pool = kHeaderPool;
    info.timeout_secs = kWebTimeoutSecs;
    info.timeout_secs_ah_idle = kWebTimeoutSecs;
    info.keepalive_timeout = 5;
    // HTTP connections, WebSockets with their relay ends and reading sides,
    // refused connections ending, the listener.
    info.fd_limit_per_thread = static_cast<unsigned>(w.config.http.max_logins +
                                                     3 * w.config.max_callers + kMaxLingering + 16);
}

void run(WebDoor* w) {
    while (!w->stop.load()) {
        if (w->loop != nullptr)
            ev_run(w->loop, 0);
        else
            lws_service(w->context, 0);
    }
}

// 1 when the page and the font are where `config` says; else `err` says
// what is missing.
int files_present(const WebConfig& config, std::string& err) {
    struct stat st;
    for (const char* file : {"index.html", "skyraid.js", "xterm.js"}) {
        if (stat((config.root + "/" + file).c_str(), &st) != 0) {
            err = "--web: the page's " + std::string(file) + " is not in " + config.root +
                  " (--web-root names the folder; a build needs npm to make it)";
            return 0;
        }
    }
    if (stat((config.font_dir + "/" + kWebFont).c_str(), &st) != 0) {
        err = "--web: the font " + config.font_dir + "/" + kWebFont +
              " is missing (Debian's fonts-dejavu-core has it)";
        return 0;
    }
    return 1;
}

// The HTTP set: a browser opens a handful of connections for the page;
// more at once from one source is no browser's.
AdmissionConfig http_limits(const AdmissionConfig& serve) {
    AdmissionConfig c = serve;
    c.max_logins = 256;
    c.per_source = 8;
    c.per_minute = 60;
    c.penalty_max_ms = 0;
    return c;
}

// Serves `listen_fd` in the web thread; the door closes it at its end.
int door_start(WebDoor*& web, int listen_fd, const WebConfig& config, std::string& err) {
    auto w = std::make_unique<WebDoor>();
    w->config = config;
    w->http.config = config.http;
    w->listen_fd = listen_fd;
    w->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->event_fd < 0) {
        err = std::string("web: ") + strerror(errno);
        return 0;
    }
    lws_set_log_level(LLL_ERR, library_line);
    lws_context_creation_info info = {};
    configure(*w, info);
    // The library's own loop polls every descriptor on every pass, which
    // with a few hundred callers is most of the thread's work; on epoll
    // (libev's) a pass costs what is ready. Without libev's plugin, the
    // library's own loop serves all the same.
    w->loop = ev_loop_new(EVBACKEND_EPOLL);
    if (w->loop != nullptr) {
        info.options |= LWS_SERVER_OPTION_LIBEV;
        info.foreign_loops = reinterpret_cast<void**>(&w->loop);
    }
    w->context = lws_create_context(&info);
    if (w->context == nullptr && w->loop != nullptr) {
        ev_loop_destroy(w->loop);
        w->loop = nullptr;
        info.options &= ~static_cast<uint64_t>(LWS_SERVER_OPTION_LIBEV);
        info.foreign_loops = nullptr;
        w->context = lws_create_context(&info);
    }
    if (w->context != nullptr) w->vhost = lws_get_vhost_by_name(w->context, "default");
    lws_adopt_desc_t listener = {};
    listener.vh = w->vhost;
    listener.type = LWS_ADOPT_RAW_FILE_DESC;
    listener.fd.filefd = listen_fd;
    listener.vh_prot_name = "skyraid-listen";
    if (w->vhost != nullptr) w->listener = lws_adopt_descriptor_vhost_via_info(&listener);
    if (w->listener == nullptr) {
        err = "web: the web server cannot be started";
        if (w->context != nullptr) lws_context_destroy(w->context);
        if (w->loop != nullptr) ev_loop_destroy(w->loop);
        close(w->event_fd);
        return 0;
    }
    w->tidy_timer.door = w->accept_timer.door = w.get();
    lws_sul_schedule(w->context, 0, &w->tidy_timer.sul, tidy, kTidyUs);
    w->thread = std::thread(run, w.get());
    web = w.release();
    return 1;
}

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

void door_stop(WebDoor*& web) {
    if (web == nullptr) return;
    web->stop = true;
    lws_cancel_service(web->context);
    web->thread.join();
    lws_context_destroy(web->context);  // closes every connection and the listener
    if (web->loop != nullptr) ev_loop_destroy(web->loop);
    for (const WebCaller& c : web->handed)
        close(c.fd);
    close(web->event_fd);
    delete web;
    web = nullptr;
}

// --- the front door, on the server's loop ----------------------------------------

void take_web_callers(Server& srv) {
    for (const WebCaller& w : take_callers(*srv.web)) {
        Source source = source_of(srv.admission.config, w.address);
        std::string refusal;
        if (srv.stopping || !connection_admit(srv, source, refusal)) {
            linger_close(srv.loop, srv.lingering, w.fd, refusal.data(), refusal.size());
            continue;
        }
        // The page's terminal is of the xterm family and speaks UTF-8.
        Connection& c = connection_start(srv, source, w.fd);
        c.s.caller.terminal_type = "xterm";
        caller_attach(c.s.caller, CallerKind::stream, w.fd, w.fd);
        connection_greet(srv, c);
    }
}

}  // namespace

int web_listen(Server& srv, const WebSettings& settings, std::string& shown, std::string& err) {
    WebConfig config;
    config.root = settings.root.empty() ? default_web_root() : settings.root;
    config.font_dir = kWebFontDir;
    config.origins = settings.origins;
    config.http = http_limits(srv.admission.config);
    config.proxies = settings.proxies;
    // A proxy's connections carry many callers: no limit of one source.
    config.http.allow.insert(config.http.allow.end(), settings.proxies.begin(),
                             settings.proxies.end());
    config.max_callers = srv.admission.config.max_logins + srv.max_nodes;
    if (!files_present(config, err)) return 0;
    int fd = -1;
    if (!listen_on(settings.listen, fd, shown, err)) return 0;
    if (!door_start(srv.web, fd, config, err)) {
        close(fd);
        return 0;
    }
    srv.web_watch = loop_watch(srv.loop, kLoopHost, srv.web->event_fd, POLLIN,
                               [&srv](short) { take_web_callers(srv); });
    log_line("web page on http://%s/ from %s", shown.c_str(), config.root.c_str());
    return 1;
}

void web_close(Server& srv) {
    if (srv.web_watch) loop_unwatch(srv.loop, srv.web_watch);
    srv.web_watch = 0;
}

void web_end(Server& srv) {
    door_stop(srv.web);
}

std::string default_web_root() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir = dir_of(self);
    for (const char* candidate : {"/../share/skyraid/web", "/../web/page"}) {
        struct stat st;
        std::string root = dir + candidate;
        if (stat((root + "/index.html").c_str(), &st) == 0) return root;
    }
    return dir + "/../share/skyraid/web";
}

int parse_origins(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string o = trim(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        size_t scheme = o.find("://");
        bool ok = scheme != std::string::npos && scheme > 0 && o.size() > scheme + 3 &&
                  o.find('/', scheme + 3) == std::string::npos;
        for (char c : o)
            ok = ok && c > 0x20 && c < 0x7F;
        if (!ok) return 0;
        out.push_back(o);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !out.empty();
}

bool web_origin_allowed(const std::vector<std::string>& origins, const std::string& origin,
                        const std::string& host) {
    if (origin.empty()) return false;
    if (!origins.empty()) {
        for (const std::string& o : origins)
            if (iequals(o, origin)) return true;
        return false;
    }
    return !host.empty() &&
           (iequals(origin, "http://" + host) || iequals(origin, "https://" + host));
}

}  // namespace skyhost
