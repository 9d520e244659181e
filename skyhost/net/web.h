// The web front door of skyhost serve: the terminal page over HTTP and the
// caller's byte stream over a WebSocket, from libwebsockets.
//
// Debian's libwebsockets is built without external-poll support, so the
// library runs in a thread of its own, the web thread. It does HTTP and
// WebSocket work only: it serves the page's files, checks each WebSocket's
// Origin, and relays bytes between the WebSocket and one end of a socket
// pair. The other end goes to the server's loop as the caller's byte
// stream, where the caller is a connection like a telnet caller: the same
// admission, dialogue, limits and node pool (connection.h). Everything a
// caller may cost in the web thread is bounded: HTTP connections per
// source, in all and a minute (the admission's rules, in a set of their
// own), header size, timeouts, one frame waiting each way per WebSocket,
// messages of at most kWebMaxMessage bytes, and the socket pair's small
// buffers, which carry the server's back-pressure to the browser.
#pragma once

#include <string>
#include <vector>

#include "skyhost/net/admission.h"
#include "skyhost/net/connection.h"

namespace skyhost {

constexpr size_t kWebFrame = 4096;       // bytes of one frame to the browser, at most
constexpr size_t kWebMaxMessage = 4096;  // a longer message from the browser ends it
constexpr int kWebTimeoutSecs = 10;      // for headers, handshakes and a closing WebSocket

// Where the font is installed (Debian's fonts-dejavu-core); the page asks
// for /font/DejaVuSansMono.ttf.
constexpr const char* kWebFontDir = "/usr/share/fonts/truetype/dejavu";
constexpr const char* kWebFont = "DejaVuSansMono.ttf";

struct WebSettings {
    std::string listen;                // ADDRESS:PORT; "" for no web front door
    std::string root;                  // the page's folder; "" for where it is installed
    std::vector<std::string> origins;  // pages that may open the WebSocket; empty: its own host
    std::vector<Netblock> proxies;     // reverse proxies whose X-Forwarded-For names the caller
};

// Starts the web front door of `srv`: listens, and serves in the web
// thread from then on; `shown` is the address it got. 1 on success; else
// `err` says why (the page or the font missing among them).
int web_listen(Server& srv, const WebSettings& settings, std::string& shown, std::string& err);
// Takes no more callers: those handed over from now on are closed.
void web_close(Server& srv);
// Ends the web thread: every WebSocket and HTTP connection is closed.
void web_end(Server& srv);

// The page's folder: share/skyraid/web beside this program's bin/, or the
// build tree's web/page.
std::string default_web_root();
// "https://bbs.example.org,http://bbs.example.org:8080": scheme, host and
// port as a browser sends them in Origin. 1 when every one is such.
int parse_origins(const std::string& text, std::vector<std::string>& out);
// 1 when a WebSocket from a page at `origin` may be opened by a request
// for `host`: `origin` is on the list, or the list is empty and it names
// that very host.
bool web_origin_allowed(const std::vector<std::string>& origins, const std::string& origin,
                        const std::string& host);

}  // namespace skyhost
