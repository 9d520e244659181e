// The page server (web_pages.h). Each HTTP connection carries its id as
// the library's opaque user data; the id's entry in WebDoor::connections
// is what it counts against its source, dropped when the connection
// becomes a WebSocket or when the library destroys it. Everything here
// but the set-up and the pure rules runs in the web thread.
#include "skyhost/net/web_pages.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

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
// (another file of the page's folder, a compressed form by its own name)
// gets 404. Each is served under the name page.files gives it: the name
// with its hash for all but the page itself and the browsers' old icon.
struct PageFile {
    const char* name;  // the page's own name, as page.files lists it
    const char* type;
    const char* cache;  // Cache-Control
};
const char kForGood[] = "public, max-age=31536000, immutable";
const char kIndex[] = "index.html";
const char kIcon[] = "icon-32.png";
const char kFont[] = "DejaVuSansMono.woff2";
const PageFile kPageFiles[] = {
    {kIndex, "text/html; charset=utf-8", "no-cache"},
    {"skyraid.js", "text/javascript", kForGood},
    {"skyraid.css", "text/css", kForGood},
    {"xterm.js", "text/javascript", kForGood},
    {"xterm.css", "text/css", kForGood},
    {kFont, "font/woff2", kForGood},
    {"manifest.webmanifest", "application/manifest+json", kForGood},
    {kIcon, "image/png", kForGood},
    {"icon-192.png", "image/png", kForGood},
    {"icon-512.png", "image/png", kForGood},
    {"favicon.ico", "image/x-icon", "public, max-age=86400"},
};
const char kScoresCache[] = "public, max-age=5";  // kScoresEveryMs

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

constexpr size_t kChunk = 16 * 1024;  // of a body, per write

std::string request_header(lws* wsi, lws_token_indexes h) {
    char text[512];
    int n = lws_hdr_copy(wsi, text, sizeof text, h);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

const PageAnswer* page_answer(const WebPage& page, const char* path) {
    for (const PageAnswer& a : page.answers)
        if (a.path == path) return &a;
    return nullptr;
}

// A header line of an answer beyond the common ones.
struct Header {
    const char* name;  // with its colon
    std::string value;
};

// Sends the status line, the common headers (with the security headers of
// every answer, which the library adds), `headers` and `body`, the body
// only for a GET: the headers at once, the body as the connection can take
// it (send_more). 0 to go on with the connection, -1 to close it.
int send_answer(lws* wsi, unsigned status, const char* type,
                const std::shared_ptr<const std::string>& body, const std::vector<Header>& headers,
                bool head) {
    unsigned char buf[LWS_PRE + 2048];
    unsigned char *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf;
    size_t length = body ? body->size() : 0;
    if (lws_add_http_common_headers(wsi, status, type, length, &p, end)) return -1;
    for (const Header& h : headers)
        if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(h.name),
                                        reinterpret_cast<const unsigned char*>(h.value.data()),
                                        static_cast<int>(h.value.size()), &p, end))
            return -1;
    if (lws_finalize_write_http_header(wsi, start, &p, end)) return -1;
    if (head || length == 0) return lws_http_transaction_completed(wsi) ? -1 : 0;
    auto it = web_door_of(wsi).connections.find(
        reinterpret_cast<uintptr_t>(lws_get_opaque_user_data(wsi)));
    if (it == web_door_of(wsi).connections.end()) return -1;
    it->second.body = body;
    it->second.sent = 0;
    // A body that makes no progress for kWebTimeoutSecs ends the connection;
    // one that moves, however slowly, is sent whole (send_more renews it).
    lws_set_timeout(wsi, PENDING_TIMEOUT_HTTP_CONTENT, kWebTimeoutSecs);
    lws_callback_on_writable(wsi);
    return 0;
}

// The next piece of the body the connection is sending; the transaction's
// end after the last.
int send_more(lws* wsi) {
    WebDoor& w = web_door_of(wsi);
    auto it = w.connections.find(reinterpret_cast<uintptr_t>(lws_get_opaque_user_data(wsi)));
    if (it == w.connections.end() || !it->second.body) return 0;
    HttpConnection& c = it->second;
    size_t n = std::min(kChunk, c.body->size() - c.sent);
    bool last = c.sent + n == c.body->size();
    static thread_local unsigned char buf[LWS_PRE + kChunk];
    memcpy(buf + LWS_PRE, c.body->data() + c.sent, n);
    if (lws_write(wsi, buf + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) <
        static_cast<int>(n))
        return -1;
    c.sent += n;
    if (!last) {
        lws_set_timeout(wsi, PENDING_TIMEOUT_HTTP_CONTENT, kWebTimeoutSecs);
        lws_callback_on_writable(wsi);
        return 0;
    }
    c.body.reset();
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// A file of the page, in the form the browser accepts; 304 when the
// browser's copy is the same.
int serve_file(lws* wsi, const PageAnswer& a, bool head) {
    std::vector<Header> headers = {{"cache-control:", a.cache}, {"etag:", a.etag}};
    if (a.gzip || a.brotli) headers.push_back({"vary:", "Accept-Encoding"});
    if (web_etag_matches(request_header(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH), a.etag))
        return send_answer(wsi, HTTP_STATUS_NOT_MODIFIED, a.type, nullptr, headers, true);
    std::shared_ptr<const std::string> body = a.plain;
    switch (web_encoding(request_header(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING), a.gzip != nullptr,
                         a.brotli != nullptr)) {
        case Encoding::brotli:
            body = a.brotli;
            headers.push_back({"content-encoding:", "br"});
            break;
        case Encoding::gzip:
            body = a.gzip;
            headers.push_back({"content-encoding:", "gzip"});
            break;
        case Encoding::identity:
            break;
    }
    return send_answer(wsi, HTTP_STATUS_OK, a.type, body, headers, head);
}

// /scores and /scores.json: the answers of the last read of the roster,
// read again when it is old (web_scores.h); 503 when the accounts cannot
// be read.
int serve_scores(lws* wsi, bool json, bool head) {
    WebDoor& w = web_door_of(wsi);
    scores_refresh(w.scores, now_ms(), w.config.scores, w.page.icon, w.page.font);
    const std::shared_ptr<const std::string>& body = json ? w.scores.json : w.scores.html;
    if (!body) {
        if (lws_return_http_status(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE, nullptr)) return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    std::vector<Header> headers = {{"cache-control:", kScoresCache}};
    // Public, and without cookies or any other credential: any site's page
    // may show it.
    if (json) headers.push_back({"access-control-allow-origin:", "*"});
    return send_answer(wsi, HTTP_STATUS_OK, json ? "application/json" : "text/html; charset=utf-8",
                       body, headers, head);
}

int refuse(lws* wsi, http_status status) {
    if (lws_return_http_status(wsi, status, nullptr)) return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// Answers a request for `path`: 0 to go on with the connection, -1 to
// close it.
int answer_request(lws* wsi, const char* path) {
    char* uri = nullptr;
    int uri_len = 0;
    int method = lws_http_get_uri_and_method(wsi, &uri, &uri_len);
    if (method != LWSHUMETH_GET && method != LWSHUMETH_HEAD)
        return refuse(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
    bool head = method == LWSHUMETH_HEAD;
    WebDoor& w = web_door_of(wsi);
    if (const PageAnswer* a = page_answer(w.page, path)) return serve_file(wsi, *a, head);
    if (w.config.scores && strcmp(path, "/scores") == 0) return serve_scores(wsi, false, head);
    if (w.config.scores && strcmp(path, "/scores.json") == 0) return serve_scores(wsi, true, head);
    return refuse(wsi, HTTP_STATUS_NOT_FOUND);
}

// The page's protocol: its answers, and the end of every connection's
// count.
int http_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_HTTP:
            return answer_request(wsi, static_cast<const char*>(in));
        case LWS_CALLBACK_HTTP_WRITEABLE:
            return send_more(wsi);
        case LWS_CALLBACK_WSI_DESTROY:
            web_http_leave(web_door_of(wsi), wsi);
            return 0;
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return 1;  // a WebSocket without the game's protocol
        default:
            return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

// --- the page's files ------------------------------------------------------------

// The whole file, when it is a regular file of at most kWebMaxFile bytes;
// its modification time in `mtime`.
std::shared_ptr<const std::string> load_file(const std::string& path, time_t& mtime) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    std::string body;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<size_t>(st.st_size) <= kWebMaxFile;
    if (ok) {
        body.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (ok && got < body.size()) {
            ssize_t n = read(fd, body.data() + got, body.size() - got);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) got += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (!ok) return nullptr;
    mtime = st.st_mtime;
    return std::make_shared<const std::string>(std::move(body));
}

// A compressed form of `path`, unless it is missing or older than the file.
std::shared_ptr<const std::string> load_form(const std::string& path, time_t file_mtime) {
    time_t mtime = 0;
    std::shared_ptr<const std::string> body = load_file(path, mtime);
    return body && mtime >= file_mtime ? body : nullptr;
}

// A name of page.files: a plain file name of the page's folder.
bool served_name_ok(const std::string& name) {
    if (name.empty() || name.size() > 100 || name[0] == '.') return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// W/"...": a hash of the content (FNV-1a), the same for every form of it.
std::string etag_of(const std::string& body) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : body) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[32];
    snprintf(text, sizeof text, "W/\"%016llx\"", static_cast<unsigned long long>(h));
    return text;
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
    w.connections[id] = HttpConnection{source, nullptr, 0};
    lws_adopt_desc_t info = {};
    info.vh = w.vhost;
    info.type = static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP);
    info.fd.sockfd = fd;
    info.opaque = reinterpret_cast<void*>(id);
    if (lws_adopt_descriptor_vhost_via_info(&info) == nullptr) {  // the library closed it
        auto it = w.connections.find(id);
        if (it != w.connections.end()) {
            admission_leave(w.http, it->second.source);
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
    c.per_source = 16;  // two browsers' worth: each opens up to 6 at once and keeps them a while
    c.per_minute = 60;
    c.penalty_max_ms = 0;
    return c;
}

int web_page_load(const std::string& root, WebPage& page, std::string& err) {
    page = WebPage{};
    time_t mtime = 0;
    std::shared_ptr<const std::string> listed = load_file(root + "/page.files", mtime);
    if (!listed) {
        err = "--web: the page's list page.files is not in " + root +
              " (--web-root names the folder; a build needs npm and Python's fontTools and "
              "brotli to make it)";
        return 0;
    }
    std::map<std::string, std::string> served;  // the page's name -> its served name
    for (const std::string& line : split_lines(*listed)) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos) served[line.substr(0, tab)] = line.substr(tab + 1);
    }
    for (const PageFile& f : kPageFiles) {
        auto it = served.find(f.name);
        PageAnswer a;
        time_t file_mtime = 0;
        if (it != served.end() && served_name_ok(it->second))
            a.plain = load_file(root + "/" + it->second, file_mtime);
        if (!a.plain) {
            err = "--web: the page's " + std::string(f.name) + " is not in " + root +
                  " (build the page again)";
            return 0;
        }
        std::string file = root + "/" + it->second;
        a.path = "/" + it->second;
        a.type = f.type;
        a.cache = f.cache;
        a.etag = etag_of(*a.plain);
        a.gzip = load_form(file + ".gz", file_mtime);
        a.brotli = load_form(file + ".br", file_mtime);
        page.answers.push_back(a);
        if (strcmp(f.name, kIndex) == 0) {
            a.path = "/";
            page.answers.push_back(a);
        }
        if (strcmp(f.name, kIcon) == 0) page.icon = it->second;
        if (strcmp(f.name, kFont) == 0) page.font = it->second;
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
    return it == w.connections.end() ? nullptr : &it->second.source;
}

void web_http_leave(WebDoor& w, lws* wsi) {
    auto it = w.connections.find(reinterpret_cast<uintptr_t>(lws_get_opaque_user_data(wsi)));
    if (it == w.connections.end()) return;
    admission_leave(w.http, it->second.source);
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

Encoding web_encoding(const std::string& accept, bool have_gzip, bool have_brotli) {
    bool gzip = false, brotli = false, any = false;
    size_t start = 0;
    while (start < accept.size()) {
        size_t comma = accept.find(',', start);
        std::string item =
            accept.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? accept.size() : comma + 1;
        size_t semi = item.find(';');
        std::string coding = trim(item.substr(0, semi));
        // "q=0", "q=0.0", "q=0.000": refused; any other q accepts.
        bool refused = false;
        if (semi != std::string::npos) {
            std::string q = trim(item.substr(semi + 1));
            refused = q.size() >= 3 && (q[0] == 'q' || q[0] == 'Q') && q[1] == '=' &&
                      q.find_first_not_of("0.", 2) == std::string::npos && q[2] == '0';
        }
        if (iequals(coding, "br")) brotli = !refused;
        if (iequals(coding, "gzip") || iequals(coding, "x-gzip")) gzip = !refused;
        if (coding == "*") any = !refused;
    }
    if (have_brotli && (brotli || any)) return Encoding::brotli;
    if (have_gzip && (gzip || any)) return Encoding::gzip;
    return Encoding::identity;
}

bool web_etag_matches(const std::string& if_none_match, const std::string& etag) {
    // Compared weakly, as If-None-Match is: W/ on either side is no matter.
    auto opaque = [](std::string t) { return t.rfind("W/", 0) == 0 ? t.substr(2) : t; };
    size_t start = 0;
    while (start < if_none_match.size()) {
        size_t comma = if_none_match.find(',', start);
        std::string tag = trim(if_none_match.substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? if_none_match.size() : comma + 1;
        if (tag == "*" || (!tag.empty() && opaque(tag) == opaque(etag))) return true;
    }
    return false;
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
