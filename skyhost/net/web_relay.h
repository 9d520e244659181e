// The WebSocket relay of the web front door, and the hand-over of its
// callers to the server's loop.
//
// In the web thread (web_door.h): a WebSocket of the game's protocol whose
// Origin the page server's rule allows (web_pages.h) gets a socket pair;
// the relay moves the browser's frames to one end and what comes out of
// that end back as frames, one frame waiting each way at most, and hands
// the other end, with the caller's address, to the server's loop (a queue
// under the record's mutex, and its eventfd). Once the WebSocket is open
// the library reads no more of it: a second descriptor of the browser's
// socket is read here and every frame checked (ws_frames.h) before its
// payload goes on; the library still writes the frames to the browser.
//
// On the server's loop: each end handed over is a caller like a telnet
// caller, of the xterm family and UTF-8 (connection.h): the same
// admission, dialogue, limits and node pool.
//
// Either side that goes first ends the other, and no callback ever reaches
// a WebSocket that is gone: the browser gone shuts the pair down (the
// server sees a hang-up); the server's close makes the relay end read its
// end, and the WebSocket sends what it still holds and closes within
// kWebTimeoutSecs.
#pragma once

#include <cstddef>
#include <vector>

struct lws_protocols;

namespace skyhost {

struct Server;
struct WebDoor;

constexpr size_t kWebFrame = 4096;       // bytes of one frame to the browser, at most
constexpr size_t kWebMaxMessage = 4096;  // a longer message from the browser ends it

// Set-up, in the server's thread before the web thread starts: the
// relay's protocols (the game's WebSocket, the relay ends, the browsers'
// reading sides), appended to `out`.
void web_relay_configure(std::vector<lws_protocols>& out);

// On the server's loop, when the record's eventfd is readable: every
// caller handed over since the last call becomes a connection, or is
// refused with the admission's line. Needs srv.web.
void web_take_callers(Server& srv);

}  // namespace skyhost
