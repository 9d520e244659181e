// The web front door of skyhost serve: the terminal page over HTTP and the
// caller's byte stream over a WebSocket, from libwebsockets.
//
// Debian's libwebsockets is built without external-poll support, so the
// library runs in a thread of its own, the web thread, on a libev loop
// over epoll (the library's own poll when the plugin is missing). It does
// HTTP and WebSocket work only, in two parts: the page server
// (web_pages.h: HTTP admission, the page's files, the Origin rule) and the
// WebSocket relay (web_relay.h: each WebSocket relayed to one end of a
// socket pair, the other end handed to the server's loop). On the loop a
// WebSocket's caller is a connection like a telnet caller: the same
// admission, dialogue, limits and node pool (connection.h). Everything a
// caller may cost in the web thread is bounded: HTTP connections per
// source, in all and a minute, header size, timeouts, one frame waiting
// each way per WebSocket, messages of at most kWebMaxMessage bytes, and
// the socket pair's small buffers, which carry the server's back-pressure
// to the browser. The thread's state is its record, web_door.h.
#pragma once

#include <string>
#include <vector>

#include "skyhost/net/admission.h"
#include "skyhost/net/connection.h"
#include "skyhost/net/web_scores.h"

namespace skyhost {

struct WebSettings {
    std::string listen;                // ADDRESS:PORT; "" for no web front door
    std::string root;                  // the page's folder; "" for where it is installed
    std::vector<std::string> origins;  // pages that may open the WebSocket; empty: its own host
    std::vector<Netblock> proxies;     // reverse proxies whose X-Forwarded-For names the caller
    bool scores = true;                // /scores and /scores.json (--web-scores)
    ScoresReader scores_reader;        // the serve mode's, which reads the roster
};

// Starts the web front door of `srv` (on the loop's thread, before the
// loop runs): reads the page (web_pages.h), listens, starts
// the web thread, and watches for the callers it hands over; `shown` is
// the address it got. 1 on success; else `err` says why (a file of the page
// missing among them), and nothing is left running.
int web_listen(Server& srv, const WebSettings& settings, std::string& shown, std::string& err);
// Takes no more callers: those handed over from now on are closed when the
// thread ends. Nothing when no web front door runs.
void web_close(Server& srv);
// Ends the web thread and waits for it: every WebSocket and HTTP
// connection is closed. Call after the loop has stopped; nothing when no
// web front door runs.
void web_end(Server& srv);

}  // namespace skyhost
