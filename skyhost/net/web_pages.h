// The page server of the web front door, in the web thread (web_door.h):
// - HTTP admission: the thread accepts on the server's listening socket
//   itself, so that every connection passes the admission's rules (in a
//   set of their own: a handful of connections per source and a minute,
//   a total) before the library sees it; a refused one gets a 503 with
//   the refusal's line and an orderly end;
// - the page's files: a fixed table of them, each read once at the start
//   from the page's folder under the name the build gave it (page.files)
//   with its compressed forms, and answered from memory in the form the
//   browser accepts; the files whose names carry their hash may be kept
//   for good, the page itself is asked for again with its ETag. Any other
//   path gets 404. Every answer carries the same security headers;
// - the scoreboard, /scores and /scores.json (web_scores.h), unless it is
//   off;
// - the Origin rule a WebSocket must pass before the relay takes it.
// A new kind of answer (another file, a generated page) is a row of the
// table in web_pages.cpp or a case of its request handler.
#pragma once

#include <string>
#include <vector>

#include "skyhost/net/admission.h"

struct lws;
struct lws_protocols;
struct lws_protocol_vhost_options;

namespace skyhost {

struct WebDoor;
struct WebPage;

constexpr int kWebTimeoutSecs = 10;       // for headers, handshakes and a closing WebSocket
constexpr size_t kWebMaxFile = 8u << 20;  // a file of the page, as read at the start

// Set-up, in the server's thread before the web thread starts.
//
// The HTTP set of admission's rules, from the server's: a browser opens a
// handful of connections for the page; more at once from one source is no
// browser's. No penalties.
AdmissionConfig web_http_limits(const AdmissionConfig& serve);
// Reads the page of the folder `root` into `page`: page.files, and every
// file of the page's table under the name it lists, with its .gz and .br
// forms when they are there and not older. 1 when every file is there;
// else `err` says what is missing.
int web_page_load(const std::string& root, WebPage& page, std::string& err);
// The page server's protocols, "http" (the pages) first, appended to
// `out`; the headers of every answer go into w.headers, and the first of
// them is returned, for the library's configuration.
const lws_protocol_vhost_options* web_pages_configure(WebDoor& w, std::vector<lws_protocols>& out);
// Once the library's context is made: the listening socket is adopted
// (accepting starts when the thread runs) and the tallies' timer armed. 0
// when the library cannot take the socket.
int web_pages_start(WebDoor& w);

// In the web thread, for the relay.
//
// The source of the HTTP connection `wsi` (its admission's), nullptr when
// it counts as none.
const Source* web_http_source(WebDoor& w, lws* wsi);
// The connection no longer counts among the HTTP connections (it became
// a WebSocket, or the library destroyed it).
void web_http_leave(WebDoor& w, lws* wsi);

// Pure rules, on any thread.
//
// The page's folder: share/skyraid/web beside this program's bin/, or the
// build tree's web/page.
std::string default_web_root();
// The form of a file to send for a request's Accept-Encoding, among those
// there are: brotli, then gzip, when the browser accepts them (a q of 0
// refuses one), else the file as it is.
enum class Encoding { identity, gzip, brotli };
Encoding web_encoding(const std::string& accept, bool have_gzip, bool have_brotli);
// 1 when a request's If-None-Match names `etag` (or is "*").
bool web_etag_matches(const std::string& if_none_match, const std::string& etag);
// "https://bbs.example.org,http://bbs.example.org:8080": scheme, host and
// port as a browser sends them in Origin. 1 when every one is such.
int parse_origins(const std::string& text, std::vector<std::string>& out);
// 1 when a WebSocket from a page at `origin` may be opened by a request
// for `host`: `origin` is on the list, or the list is empty and it names
// that very host.
bool web_origin_allowed(const std::vector<std::string>& origins, const std::string& origin,
                        const std::string& host);

}  // namespace skyhost
