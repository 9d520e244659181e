// The frames a browser sends on a WebSocket (RFC 6455 5), read by the web
// front door itself rather than by the library, which takes frames that no
// client may send. The reader holds the rules:
// - every client frame is masked (5.1): an unmasked one ends the stream
//   with 1002 (protocol error), as do reserved bits, unknown opcodes,
//   control frames that are fragmented or longer than 125 bytes, a
//   continuation with no message begun and a new message inside one;
// - a message (its fragments together) is at most `max_message` bytes:
//   past that the stream ends with 1009 (too big);
// - a ping is answered (ping_due, its payload kept for the pong) and the
//   client's close frame ends the stream (closed, with its code).
// Pure logic on bytes: no socket, no library. The state is plain data
// (zeroed to start), so that it can live in the library's per-connection
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skyhost {

constexpr int kWsProtocolError = 1002;
constexpr int kWsTooBig = 1009;

struct WsFrames {
    // The frame being read.
    unsigned char head[14];
    size_t head_len;
    uint64_t left;  // payload bytes of the frame still to come
    unsigned char mask[4];
    uint64_t at;  // payload bytes of the frame read so far
    int opcode;
    bool fin;
    bool in_payload;
    // The message being read (data frames).
    bool in_message;
    uint64_t message;
    // A control frame's payload, gathered.
    unsigned char control[125];
    size_t control_len;
    // What the stream said.
    int error;       // the close code for a stream that broke a rule; 0 when none
    bool closed;     // the client's close frame has come
    int close_code;  // the code it carried (1000 when none)
    bool ping_due;   // a ping came: answer with a pong of ping[0..ping_len)
    unsigned char ping[125];
    size_t ping_len;
};

// Reads `in[0..n)`: the payload of data frames goes to `out` (unmasked), at
// most `room` bytes, and `out_len` says how much. Returns the bytes of `in`
// it consumed: fewer than `n` when `out` is full, the stream broke a rule
// (error) or the client closed it; after that the rest is not looked at.
size_t ws_frames_read(WsFrames& f, size_t max_message, const unsigned char* in, size_t n,
                      unsigned char* out, size_t room, size_t& out_len);

}  // namespace skyhost
