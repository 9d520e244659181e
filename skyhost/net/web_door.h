// The web thread's record (WebDoor): what the web front door keeps, in one
// struct, for its three parts: the page server (web_pages.h: the HTTP
// connections and their admission), the WebSocket relay (web_relay.h: the
// callers and their hand-over to the server's loop) and the thread itself
// (web.h: the library's context and loop). Every field is the web thread's
// alone but the hand-over queue, which the server's loop shares under its
// mutex, and `stop`. The library finds the record again from any of its
// connections (web_door_of).
#pragma once

#include <libwebsockets.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "skyhost/net/admission.h"
#include "skyhost/net/web_scores.h"

struct ev_loop;

namespace skyhost {

struct WebDoor;

// What the web front door runs with, from the serve mode's settings.
struct WebConfig {
    std::string root;                  // the page's folder, as build_page.py makes it
    std::vector<std::string> origins;  // pages that may open the WebSocket; empty: its own host
    AdmissionConfig http;              // HTTP connections: per source, in all, a minute
    int max_callers = 1024;            // WebSockets open at once
    std::vector<Netblock> proxies;     // whose X-Forwarded-For names the caller
    ScoresReader scores;               // the scoreboard's reader; none: no /scores
};

// One file of the page as the page server answers it, read once before the
// thread starts (web_page_load).
struct PageAnswer {
    std::string path;  // as requested: "/xterm.0123456789.js"
    const char* type = nullptr;
    const char* cache = nullptr;  // its Cache-Control
    std::string etag;             // of its content, for a browser's revalidation
    // The body as it is, and compressed (nullptr when the build made none).
    std::shared_ptr<const std::string> plain, gzip, brotli;
};

// The page: its answers, and the served names of the files the scoreboard
// uses.
struct WebPage {
    std::vector<PageAnswer> answers;
    std::string icon, font;
};

// An HTTP connection: what it counts against, and the answer it is
// sending (shared with the page or the scoreboard, which may replace
// theirs meanwhile).
struct HttpConnection {
    Source source;
    std::shared_ptr<const std::string> body;  // nullptr while it sends nothing
    size_t sent = 0;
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

struct WebDoor {
    WebConfig config;
    int listen_fd = -1;  // the server's listening socket, accepted on by the page server
    int event_fd = -1;   // readable while callers wait in `handed`
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    struct ev_loop* loop = nullptr;  // the thread's epoll loop; none: the library's own poll
    std::thread thread;
    std::atomic<bool> stop{false};  // set by the server's thread to end the web thread

    // The page server's (web_pages.cpp).
    WebPage page;                                               // read before the thread starts
    ScoresCache scores;                                         // the scoreboard's last answers
    Admission http;                                             // the HTTP set of admission's rules
    std::unordered_map<uintptr_t, HttpConnection> connections;  // HTTP connections, by id
    uintptr_t next_id = 1;
    int lingering = 0;  // refused HTTP connections ending
    std::mt19937 random{std::random_device{}()};
    DoorTimer tidy_timer;
    lws* listener = nullptr;
    DoorTimer accept_timer;  // runs while accepting pauses (out of descriptors)
    // The headers of every answer, which the library's configuration
    // points at for its lifetime.
    std::vector<lws_protocol_vhost_options> headers;

    // The relay's (web_relay.cpp).
    int callers = 0;  // WebSockets open
    // Shared with the server's thread, under `mutex`: the callers handed
    // over and not taken yet.
    std::mutex mutex;
    std::vector<WebCaller> handed;

    // The thread's (web.cpp): the protocols the library's configuration
    // points at for its lifetime.
    std::vector<lws_protocols> protocols;
};

// The record of the web front door whose library `wsi` belongs to.
inline WebDoor& web_door_of(lws* wsi) {
    return *static_cast<WebDoor*>(lws_context_user(lws_get_context(wsi)));
}

}  // namespace skyhost
