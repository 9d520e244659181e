// The caller of a node session: the byte stream the caller arrives on, its
// output queue, and the calls that read, write and lose it. The caller
// knows nothing of the door: what happens on the stream reaches the
// session through three hooks (on_keys, on_lost, on_flushed), which the
// session sets when it opens (node/session.h).
//
// The stream is a terminal, standard input and output, a socket, or bytes
// a library carries (an SSH channel). A front door whose bytes carry a
// protocol of their own (telnet's commands: net/telnet.h; RLOGIN's window
// sizes: net/rlogin.h) gives the caller a CallerProtocol; without one the
// bytes go as they are. The door's bytes are code page 437: a UTF-8 caller
// gets them translated both ways, an ASCII one gets the nearest ASCII.
//
// Everything here runs on the loop's thread. Nothing blocks: descriptors
// are read and written without waiting, and what the transport does not
// take waits in the output queue, which never passes kOutputCap (a caller
// that far behind is lost). How full the queue may get before the host
// stops reading is the session's rule (update_caller_events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "skyhost/core/loop.h"
#include "skyhost/node/charset.h"

namespace skyhost {

struct Caller;

// How the caller's bytes travel.
enum class CallerKind {
    stream,   // descriptors: a terminal, a pipe or a socket, read and written here
    carried,  // bytes a library carries (an SSH channel): the front door moves them
};

// How the front door of a carried caller moves its bytes. Both hold the
// connection's id, and do nothing once it is gone.
struct CarriedLink {
    // Takes up to `n` bytes for the caller: how many it took (0 when it can
    // take none now: the front door calls caller_flush once it can), -1
    // when the caller is gone.
    std::function<long(const char* data, size_t n)> write;
    // The caller is read (true) or held back (false): the front door stops
    // handing over input (caller_input) until it reads again.
    std::function<void(bool reading)> set_reading;
};

// A protocol the caller's bytes travel in, spoken by the front door that
// sets it before caller_attach (its state lives in the functions, and goes
// with the caller).
struct CallerProtocol {
    // What came over the wire: the keys in it go to caller_input, the
    // protocol's own answers to caller_queue, and what it learns of the
    // terminal to the caller's terminal_type, width and height.
    std::function<void(Caller& c, const unsigned char* data, size_t n)> receive;
    // Bytes for the caller, in its character set: queued (caller_queue) in
    // the form the wire needs. Unset: queued as they are.
    std::function<void(Caller& c, std::string& bytes)> send;
};

constexpr size_t kOutputHighWater = 64 * 1024;
constexpr size_t kOutputLowWater = 16 * 1024;
constexpr size_t kOutputCap = 256 * 1024;
constexpr int64_t kOutputStallMs = 10000;
constexpr int kMaxTerminalSide = 1000;  // rows or columns that a terminal may report

struct Caller {
    Caller() = default;
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Its session's: the loop, the owner id every watch and timer of the
    // caller is armed under, and the hooks (session_open sets them all).
    Loop* loop = nullptr;
    int owner = 0;
    // The keys of one chunk the caller sent, in code page 437 (none when
    // the chunk ended inside a UTF-8 character); called for every chunk.
    std::function<void(const std::string& keys)> on_keys;
    // The caller is gone (caller_lost): called once, after the caller has
    // stopped reading and writing.
    std::function<void(const char* why)> on_lost;
    // caller_flush has written what the transport took.
    std::function<void()> on_flushed;

    CallerKind kind = CallerKind::stream;
    int in_fd = -1;
    int out_fd = -1;
    bool socket = false;  // in_fd is a socket: send/recv without blocking
    bool gone = false;    // hung up: nothing more is read or written
    CallerProtocol protocol;
    CarriedLink carried;  // CallerKind::carried

    // The character set and what translating it keeps between chunks.
    Charset charset = Charset::cp437;
    Utf8Decoder decoder;
    ClearScan clear_scan;
    bool text_after_cr = false;  // the door's last text byte was a CR

    std::string out;  // bytes not yet written
    int batch = 0;    // >0 while a handler runs: output is flushed at its end (Batch)
    int in_watch = 0;
    int out_watch = 0;
    bool reading = false;    // the caller is read (in_watch asks for input)
    int64_t last_input = 0;  // when the caller last sent keys (or was attached), now_ms()

    std::string terminal_type;  // from the protocol or the front door, "" when not reported
    int width = 0, height = 0;  // from the protocol or the front door, 0 when not known
    std::string address;        // for the log
};

// Sets the caller up on its loop and starts reading `in_fd`, writing
// `out_fd` (a carried caller has neither: -1, and its front door has set
// c.carried). Needs the session's ties (c.loop, c.owner, the hooks); a
// protocol is set before. Every watch is armed under c.owner.
void caller_attach(Caller& c, CallerKind kind, int in_fd, int out_fd);
// Stops reading and writing the caller: its watches go and it counts as
// gone. The descriptors stay open (their owner closes them).
void caller_detach(Caller& c);
// Reads the caller (true) or holds it back (false): the session's rule of
// back-pressure decides (update_caller_events).
void caller_set_reading(Caller& c, bool reading);

// Text in code page 437 for the caller, translated to its character set
// and queued; written at once unless a Batch runs. `line_ends`: every line
// end becomes CR LF (a CR gains its LF, a LF its CR), as the door's
// messages are shown to a caller who wants line feeds. Nothing for a
// caller who is gone.
void caller_text(Caller& c, const char* data, size_t n, bool line_ends = false);
void caller_print(Caller& c, const std::string& text);
// Bytes in the wire's form, after the protocol: the one way into the
// output queue. Past kOutputCap the caller is lost instead.
void caller_queue(Caller& c, const char* data, size_t n);
// Writes what the transport takes now; the rest waits for the descriptor
// (or the front door) to take more. Calls on_flushed, or caller_lost when
// the transport is broken.
void caller_flush(Caller& c);
// The caller is gone (`why` for the log): it stops reading and writing,
// its queue is dropped, and on_lost is called, once.
void caller_lost(Caller& c, const char* why);
// The bytes of one chunk as they came over the caller's transport, before
// the protocol (a front door that read the first of them itself hands the
// rest over here).
void caller_receive(Caller& c, const unsigned char* data, size_t n);
// Keys of one chunk, after the protocol: the time noted (last_input),
// translated from the caller's character set and handed to on_keys.
void caller_input(Caller& c, const unsigned char* data, size_t n);

// Holds the caller's output back while a handler runs, and writes it in
// one go at the end (caller_flush).
struct Batch {
    Caller& c;
    explicit Batch(Caller& caller) : c(caller) { c.batch++; }
    ~Batch() {
        if (--c.batch == 0) caller_flush(c);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
};

// A terminal size as a caller reported it, made sane: 0 in a dimension
// means it is not known (the value kept is `known`'s), anything else is
// held to 1..kMaxTerminalSide.
int terminal_side(int reported, int known);

}  // namespace skyhost
