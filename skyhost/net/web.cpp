// The web front door (web.h): the web thread's start, run and end, and the
// library's configuration, which takes its protocols from the page server
// (web_pages.h) and the relay (web_relay.h). The thread's own code is
// run() and the callbacks; everything else runs in the server's thread.
#include "skyhost/net/web.h"

#include <ev.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/net/sockets.h"
#include "skyhost/net/web_door.h"
#include "skyhost/net/web_pages.h"
#include "skyhost/net/web_relay.h"

namespace skyhost {

namespace {

constexpr int kMaxHeader = 4096;
constexpr int kHeaderPool = 64;  // connections reading their headers at once
constexpr int kLibraryLinesPerMinute = 10;

// The library's own lines are logged a few a minute at most. Its log
// callback has no user pointer and may come from any of its threads, so
// the count is the process's: the one file-level state of the web front
// door.
struct LibraryLines {
    std::atomic<int64_t> since{0};  // the minute's start
    std::atomic<int> lines{0};      // logged since
} library_lines;

// The library's own lines: errors only, a few a minute, so that what a
// scanner makes it say cannot fill the log.
void library_line(int, const char* line) {
    int64_t now = now_ms();
    if (now - library_lines.since.load() >= 60000) {
        library_lines.since = now;
        library_lines.lines = 0;
    }
    if (library_lines.lines++ >= kLibraryLinesPerMinute) return;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    log_line("web: %s", text.c_str());
}

// The thread's own protocol: it has no connections, but hears, as every
// protocol does, the wake-up of door_stop, which ends the loop.
int thread_callback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    if (reason != LWS_CALLBACK_EVENT_WAIT_CANCELLED) return 0;
    WebDoor* w = static_cast<WebDoor*>(lws_context_user(lws_get_context(wsi)));
    if (w != nullptr && w->stop.load() && w->loop != nullptr) ev_break(w->loop, EVBREAK_ALL);
    return 0;
}

// Descriptors the thread may hold: HTTP connections, WebSockets with their
// relay ends and reading sides, refused connections ending, the listener.
unsigned descriptors_needed(const WebConfig& config) {
    return static_cast<unsigned>(config.http.max_logins + 3 * config.max_callers + kMaxLingering +
                                 16);
}

void configure(WebDoor& w, lws_context_creation_info& info) {
    w.protocols.clear();
    info.headers = web_pages_configure(w, w.protocols);  // "http" first
    web_relay_configure(w.protocols);
    w.protocols.push_back({"skyraid-thread", thread_callback, 0, 0, 0, nullptr, 0});
    w.protocols.push_back({nullptr, nullptr, 0, 0, 0, nullptr, 0});
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = w.protocols.data();
    info.user = &w;
    info.gid = info.uid = -1;
    info.server_string = "skyhost";
    info.max_http_header_data = kMaxHeader;
    info.max_http_header_pool = kHeaderPool;
    info.timeout_secs = kWebTimeoutSecs;
    info.timeout_secs_ah_idle = kWebTimeoutSecs;
    info.keepalive_timeout = 5;
    info.fd_limit_per_thread = descriptors_needed(w.config);
}

// The library's context, on an epoll loop of libev's: the library's own
// loop polls every descriptor on every pass, which with a few hundred
// callers is most of the thread's work, while on epoll a pass costs what
// is ready. Without libev's plugin the library's own loop serves all the
// same. 1 when the context and its vhost are there.
int create_context(WebDoor& w) {
    lws_context_creation_info info = {};
    configure(w, info);
    w.loop = ev_loop_new(EVBACKEND_EPOLL);
    if (w.loop != nullptr) {
        info.options |= LWS_SERVER_OPTION_LIBEV;
        info.foreign_loops = reinterpret_cast<void**>(&w.loop);
        w.context = lws_create_context(&info);
    }
    if (w.context == nullptr) {
        if (w.loop != nullptr) ev_loop_destroy(w.loop);
        w.loop = nullptr;
        info.options &= ~static_cast<uint64_t>(LWS_SERVER_OPTION_LIBEV);
        info.foreign_loops = nullptr;
        w.context = lws_create_context(&info);
    }
    if (w.context != nullptr) w.vhost = lws_get_vhost_by_name(w.context, "default");
    return w.vhost != nullptr;
}

// The web thread: the loop runs until door_stop.
void run(WebDoor* w) {
    while (!w->stop.load()) {
        if (w->loop != nullptr)
            ev_run(w->loop, 0);
        else
            lws_service(w->context, 0);
    }
}

// Serves `listen_fd` in a new web thread; the door closes it at its end.
int door_start(WebDoor*& web, int listen_fd, const WebConfig& config, WebPage& page,
               std::string& err) {
    auto w = std::make_unique<WebDoor>();
    w->config = config;
    w->page = std::move(page);
    w->http.config = config.http;
    w->listen_fd = listen_fd;
    w->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->event_fd < 0) {
        err = std::string("web: ") + strerror(errno);
        return 0;
    }
    lws_set_log_level(LLL_ERR, library_line);
    if (!create_context(*w) || !web_pages_start(*w)) {
        err = "web: the web server cannot be started";
        if (w->context != nullptr) lws_context_destroy(w->context);
        if (w->loop != nullptr) ev_loop_destroy(w->loop);
        close(w->event_fd);
        return 0;
    }
    w->thread = std::thread(run, w.get());
    web = w.release();
    return 1;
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

// What the web thread runs with, from the serve mode's settings.
WebConfig config_of(const Server& srv, const WebSettings& settings) {
    WebConfig config;
    config.root = settings.root.empty() ? default_web_root() : settings.root;
    config.origins = settings.origins;
    config.http = web_http_limits(srv.admission.config);
    config.proxies = settings.proxies;
    if (settings.scores) config.scores = settings.scores_reader;
    // A proxy's connections carry many callers: no limit of one source.
    config.http.allow.insert(config.http.allow.end(), settings.proxies.begin(),
                             settings.proxies.end());
    config.max_callers = srv.admission.config.max_logins + srv.max_nodes;
    return config;
}

}  // namespace

int web_listen(Server& srv, const WebSettings& settings, std::string& shown, std::string& err) {
    assert(srv.web == nullptr);
    WebConfig config = config_of(srv, settings);
    WebPage page;
    if (!web_page_load(config.root, page, err)) return 0;
    int fd = -1;
    if (!listen_on(settings.listen, fd, shown, err)) return 0;
    if (!door_start(srv.web, fd, config, page, err)) {
        close(fd);
        return 0;
    }
    srv.web_watch = loop_watch(srv.loop, kLoopHost, srv.web->event_fd, POLLIN,
                               [&srv](short) { web_take_callers(srv); });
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

}  // namespace skyhost
