// The page server (web_pages.h). Each HTTP connection carries its id as
// the library's opaque user data; the id's entry in WebDoor::connections
// is what it counts against its source, dropped when the connection
// becomes a WebSocket or when the library destroys it. Everything here
// but the set-up and the pure rules runs in the web thread.
#include "skyhost/net/web_pages.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/net/linger.h"
#include "skyhost/net/sockets.h"
#include "skyhost/net/web_door.h"

namespace skyhost {

namespace {

constexpr int kAcceptsPerWake = 64;
constexpr lws_usec_t kTidyUs = 10 * LWS_US_PER_SEC;
constexpr lws_usec_t kAcceptPauseUs = 100 * LWS_US_PER_MS;

// --- what is served ------------------------------------------------------------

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

// The headers of every answer: the page may load only its own files and
// talk only to its own host.
const char* const kHeaders[][2] = {
    {"content-security-policy:",
     "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; "
     "base-uri 'none'; form-action 'none'"},
    {"x-content-type-options:", "nosniff"},
    // Isolated from other sites' windows and resources: no other page can
    // reach into it, and its clock is not coarsened (the count's dots are
    // 5 ms apart).
    {"cross-origin-opener-policy:", "same-origin"},
    {"cross-origin-embedder-policy:", "require-corp"},
    {"referrer-policy:", "no-referrer"},
};

const PageFile* page_file(const char* path) {
    for (const PageFile& f : kPageFiles)
        if (strcmp(path, f.path) == 0) return &f;
    return nullptr;
}

// Sends a file of the table; the font may be kept for a day. 0 to go on
// with the connection, -1 to close it.
int serve_file(lws* wsi, const PageFile& f) {
    const WebConfig& config = web_door_of(wsi).config;
    std::string file = (f.font ? config.font_dir : config.root) + "/" + f.file;
    static const char kFontCache[] = "cache-control: max-age=86400\r\n";
    int n = lws_serve_http_file(wsi, file.c_str(), f.type, f.font ? kFontCache : nullptr,
                                f.font ? static_cast<int>(sizeof kFontCache - 1) : 0);
    return n < 0 || (n > 0 && lws_http_transaction_completed(wsi)) ? -1 : 0;
}

int not_found(lws* wsi) {
    if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// Answers a request for `path`: 0 to go on with the connection, -1 to
// close it.
int answer_request(lws* wsi, const char* path) {
    if (const PageFile* f = page_file(path)) return serve_file(wsi, *f);
    return not_found(wsi);
}

// The page's protocol: its answers, and the end of every connection's
// count.
int http_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_HTTP:
            return answer_request(wsi, static_cast<const char*>(in));
        case LWS_CALLBACK_WSI_DESTROY:
            web_http_leave(web_door_of(wsi), wsi);
            return 0;
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;  // a WebSocket without the game's protocol
        default:
            return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

// --- admission -----------------------------------------------------------------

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

// The line of a refusal, by the admission's verdict.
const char* refusal_line(Verdict v) {
    if (v == Verdict::refuse_rate)
        return "Too many connections from your address; please try again in a minute.";
    if (v == Verdict::refuse_total) return "The server is busy; please try again later.";
    return "Too many connections from your address; please call again later.";
}

Tally refusal_tally(Verdict v) {
    return v == Verdict::refuse_rate    ? Tally::refused_rate
           : v == Verdict::refuse_total ? Tally::refused_total
                                        : Tally::refused_source;
}

// A refused HTTP connection gets a 503 with the refusal's line, and its end
// as every front door's refusal ends (net/linger.h): the write side shut,
// what the browser sent read and dropped (a descriptor of the library's,
// for kLingerMs at most), then the close. Past kMaxLingering at once, a
// plain close.
void refuse_http(WebDoor& w, int fd, Verdict v) {
    std::string body = std::string(refusal_line(v)) + "\r\n";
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
            web_door_of(wsi).lingering--;
            return 0;
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;
        default:
            return 0;
    }
}

// An admitted connection goes to the library as an HTTP connection that
// counts against its source until it ends or becomes a WebSocket.
void adopt_http(WebDoor& w, int fd, const Source& source) {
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
}

// Takes one waiting connection: admitted, or refused (refuse_http). 0 when
// none was waiting.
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
        admission_tally(w.http, now, source.address, refusal_tally(v));
        return 1;
    }
    adopt_http(w, fd, source);
    return 1;
}

// The listening socket, as a plain descriptor of the library's.
int listen_callback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    switch (reason) {
        case LWS_CALLBACK_RAW_RX_FILE: {
            WebDoor& w = web_door_of(wsi);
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

// The tallies' lines, and what admission has forgotten, every kTidyUs.
void tidy(lws_sorted_usec_list_t* sul) {
    WebDoor& w = *reinterpret_cast<DoorTimer*>(sul)->door;
    int64_t now = now_ms();
    for (const std::string& line : admission_tally_lines(w.http, now))
        log_line("web: %s", line.c_str());
    admission_tidy(w.http, now);
    lws_sul_schedule(w.context, 0, &w.tidy_timer.sul, tidy, kTidyUs);
}

}  // namespace

AdmissionConfig web_http_limits(const AdmissionConfig& serve) {
    AdmissionConfig c = serve;
    c.max_logins = 256;
    c.per_source = 8;
    c.per_minute = 60;
    c.penalty_max_ms = 0;
    return c;
}

int web_files_present(const WebConfig& config, std::string& err) {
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

const lws_protocol_vhost_options* web_pages_configure(WebDoor& w, std::vector<lws_protocols>& out) {
    out.push_back({"http", http_callback, 0, 0, 0, nullptr, 0});
    out.push_back({"skyraid-linger", linger_callback, 0, 0, 0, nullptr, 0});
    out.push_back({"skyraid-listen", listen_callback, 0, 0, 0, nullptr, 0});
    w.headers.resize(std::size(kHeaders));
    for (size_t i = 0; i < w.headers.size(); i++) {
        w.headers[i] = {};
        w.headers[i].name = kHeaders[i][0];
        w.headers[i].value = kHeaders[i][1];
        w.headers[i].next = i + 1 < w.headers.size() ? &w.headers[i + 1] : nullptr;
    }
    return w.headers.data();
}

int web_pages_start(WebDoor& w) {
    assert(w.vhost != nullptr && w.listen_fd >= 0);
    lws_adopt_desc_t listener = {};
    listener.vh = w.vhost;
    listener.type = LWS_ADOPT_RAW_FILE_DESC;
    listener.fd.filefd = w.listen_fd;
    listener.vh_prot_name = "skyraid-listen";
    w.listener = lws_adopt_descriptor_vhost_via_info(&listener);
    if (w.listener == nullptr) return 0;
    w.tidy_timer.door = w.accept_timer.door = &w;
    lws_sul_schedule(w.context, 0, &w.tidy_timer.sul, tidy, kTidyUs);
    return 1;
}

const Source* web_http_source(WebDoor& w, lws* wsi) {
    auto it = w.connections.find(reinterpret_cast<uintptr_t>(lws_get_opaque_user_data(wsi)));
    return it == w.connections.end() ? nullptr : &it->second;
}

void web_http_leave(WebDoor& w, lws* wsi) {
    auto it = w.connections.find(reinterpret_cast<uintptr_t>(lws_get_opaque_user_data(wsi)));
    if (it == w.connections.end()) return;
    admission_leave(w.http, it->second);
    w.connections.erase(it);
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
