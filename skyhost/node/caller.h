// The caller of a node session: the byte stream the caller arrives on, its
// output queue and the calls that read, write and lose it.
//
// The stream is a terminal, standard input and output, or a socket. Telnet
// sockets go through libtelnet: on a socket a BBS handed over, commands are
// only stripped (the BBS has negotiated); on the host's own server the
// session negotiates. The door's bytes are code page 437; a UTF-8 caller
// gets them translated both ways.
//
// Back-pressure: a caller's output queue is bounded. From kOutputHighWater
// on the host reads neither the caller nor the door (whose sends then
// wait, as a slow modem made them wait) until the queue is back below
// kOutputLowWater; a caller whose queue has not drained that far within
// kOutputStallMs is hung up, and nothing is ever queued past kOutputCap.
// The caller's silence (the idle limit) and a drop file's minutes (the time
// limit) end the session too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct telnet_t;

namespace skyhost {

struct NodeSession;

// How the caller's bytes travel. Every front door hands its caller over as
// one of these; another kind of stream is another entry here, with its
// cases in caller.cpp (caller_attach, caller_append, caller_readable).
enum class CallerKind {
    stream,      // a terminal or a pipe: raw bytes
    bbs_socket,  // a socket handed over by a BBS: telnet commands stripped, no negotiation
    telnet,      // a caller of the host's own server: negotiated with libtelnet
    carried,     // bytes a library carries (an SSH channel): the front door moves them
};

// How the front door of a carried caller moves its bytes. Both hold the
// connection's id, and do nothing once it is gone.
struct CarriedLink {
    // Takes up to `n` bytes for the caller: how many it took (0 when it can
    // take none now: the front door calls caller_flush once it can), -1
    // when the caller is gone.
    std::function<long(const char* data, size_t n)> write;
    // The session reads the caller (true) or holds it back (false): the
    // front door stops handing over input (caller_input) until it reads
    // again.
    std::function<void(bool reading)> set_reading;
};

constexpr size_t kOutputHighWater = 64 * 1024;
constexpr size_t kOutputLowWater = 16 * 1024;
constexpr size_t kOutputCap = 256 * 1024;
constexpr int64_t kOutputStallMs = 10000;
constexpr int kMaxTerminalTypeRequests = 4;

struct Caller {
    Caller() = default;
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    ~Caller();  // frees the telnet state: only ever at the loop's top level
    CallerKind kind = CallerKind::stream;
    int in_fd = -1;
    int out_fd = -1;
    bool socket = false;  // in_fd is a socket: send/recv without blocking
    bool gone = false;    // hung up: nothing more is read or written
    telnet_t* telnet = nullptr;
    std::string out;  // bytes not yet written
    int in_watch = 0;
    int out_watch = 0;
    bool reading = false;       // in_watch asks for input
    bool output_full = false;   // out reached the high-water mark and has not drained yet
    bool input_full = false;    // so did the packets waiting for the door
    int stall_timer = 0;        // runs while output_full
    int type_requests = 0;      // TTYPE SENDs so far
    std::string terminal_type;  // from TTYPE or the front door, "" when not reported
    int width = 0, height = 0;  // from NAWS
    std::string address;        // for the log
    CarriedLink carried;        // CallerKind::carried
};

// Sets the caller up on the loop and starts reading. A carried caller has
// no descriptors (-1): its front door has set caller.carried.
void caller_attach(NodeSession& s, CallerKind kind, int in_fd, int out_fd);
// Stops reading and writing the caller (the descriptors stay open: their
// owner closes them; the telnet state goes with the session object).
void caller_detach(NodeSession& s);
// Text in code page 437 for the caller. `from_door_message`: the message
// path, where a CR gains a LF for callers who want one.
void caller_text(NodeSession& s, const char* data, size_t n, bool from_door_message = false);
void caller_print(NodeSession& s, const std::string& text);
void caller_flush(NodeSession& s);
// Handles a hang-up: the door gets the end order at once.
void caller_lost(NodeSession& s, const char* why);
// Runs one input chunk from the caller as if it had been read (the
// telnet layer and tests call it).
void caller_input(NodeSession& s, const unsigned char* data, size_t n);

// Idle and time limits.
void session_set_idle_limit(NodeSession& s, int64_t limit_ms);
void session_set_time_limit(NodeSession& s, int64_t minutes);

}  // namespace skyhost
