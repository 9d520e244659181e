// The WebSocket frames of a client, read as the web front door reads them:
// a table of streams, each given in one piece and again a byte at a time,
// with what must come out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/net/ws_frames.h"

using skyhost::WsFrames;

namespace {

const unsigned char kMask[4] = {0x37, 0xfa, 0x21, 0x3d};

// A client frame: FIN, opcode, the payload masked with kMask (or not).
std::string frame(int opcode, bool fin, const std::string& payload, bool masked = true,
                  int rsv = 0) {
    std::string f(1, static_cast<char>((fin ? 0x80 : 0) | rsv | opcode));
    char bit = masked ? '\x80' : 0;
    if (payload.size() < 126) {
        f += static_cast<char>(bit | static_cast<char>(payload.size()));
    } else {
        f += static_cast<char>(bit | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    }
    if (masked) f.append(reinterpret_cast<const char*>(kMask), 4);
    for (size_t i = 0; i < payload.size(); i++)
        f += static_cast<char>(payload[i] ^ (masked ? kMask[i % 4] : 0));
    return f;
}

struct Read {
    std::string data;
    int error = 0;
    bool closed = false;
    int close_code = 0;
    std::string ping;  // the payload of the last ping to answer
};

// Reads `stream` `step` bytes at a time into an output of `room` bytes,
// taking what came out each time, as the front door does.
Read read_all(const std::string& stream, size_t step, size_t room = 4096, size_t max = 64) {
    WsFrames f{};
    Read r;
    std::string pending;
    std::vector<unsigned char> out(room);
    for (size_t at = 0; at < stream.size() || !pending.empty();) {
        if (pending.empty() || at < stream.size()) {
            pending += stream.substr(at, step);
            at += std::min(step, stream.size() - at);
        }
        size_t got = 0;
        size_t used =
            skyhost::ws_frames_read(f, max, reinterpret_cast<const unsigned char*>(pending.data()),
                                    pending.size(), out.data(), out.size(), got);
        r.data.append(reinterpret_cast<const char*>(out.data()), got);
        pending.erase(0, used);
        if (f.ping_due) {
            r.ping.assign(reinterpret_cast<const char*>(f.ping), f.ping_len);
            f.ping_due = false;
        }
        if (f.error || f.closed) break;
        if (used == 0 && got == 0 && at >= stream.size()) break;  // a frame cut short
    }
    r.error = f.error;
    r.closed = f.closed;
    r.close_code = f.close_code;
    return r;
}

struct Case {
    const char* what;
    std::string stream;
    std::string data;
    int error;
    bool closed;
    std::string ping;
};

}  // namespace

TEST(WsFrames, StreamsAndTheirRules) {
    const std::string big(200, 'b');
    const std::vector<Case> cases = {
        {"a binary message", frame(2, true, "hello"), "hello", 0, false, ""},
        {"a text message", frame(1, true, "hi"), "hi", 0, false, ""},
        {"fragments of one message",
         frame(2, false, "abc") + frame(0, false, "def") + frame(0, true, "g"), "abcdefg", 0, false,
         ""},
        {"a ping between fragments is answered",
         frame(2, false, "ab") + frame(9, true, "p1") + frame(0, true, "cd"), "abcd", 0, false,
         "p1"},
        {"a message of exactly the limit", frame(2, true, std::string(64, 'x')),
         std::string(64, 'x'), 0, false, ""},
        {"a message past the limit in fragments",
         frame(2, false, std::string(40, 'x')) + frame(0, true, std::string(40, 'y')),
         std::string(40, 'x'), skyhost::kWsTooBig, false, ""},
        {"one frame past the limit", frame(2, true, big), "", skyhost::kWsTooBig, false, ""},
        {"an unmasked frame", frame(2, true, "hello", false), "", skyhost::kWsProtocolError, false,
         ""},
        {"reserved bits", frame(2, true, "x", true, 0x40), "", skyhost::kWsProtocolError, false,
         ""},
        {"an unknown opcode", frame(3, true, "x"), "", skyhost::kWsProtocolError, false, ""},
        {"a fragmented ping", frame(9, false, "x"), "", skyhost::kWsProtocolError, false, ""},
        {"a continuation with no message", frame(0, true, "x"), "", skyhost::kWsProtocolError,
         false, ""},
        {"a new message inside one", frame(2, false, "a") + frame(2, true, "b"), "a",
         skyhost::kWsProtocolError, false, ""},
        {"the client's close",
         frame(2, true, "bye") + frame(8, true, "\x03\xe9") + frame(2, true, "after"), "bye", 0,
         true, ""},
    };
    for (const Case& c : cases) {
        for (size_t step : {c.stream.size(), size_t{1}}) {
            SCOPED_TRACE(std::string(c.what) + (step == 1 ? ", a byte at a time" : ""));
            Read r = read_all(c.stream, step);
            EXPECT_EQ(r.data, c.data);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.closed, c.closed);
            EXPECT_EQ(r.ping, c.ping);
            if (c.closed) {
                EXPECT_EQ(r.close_code, 1001);
            }
        }
    }
}

// An output with room for a few bytes at a time: the payload comes out
// whole over several calls, and what is not consumed is given again.
TEST(WsFrames, ASmallOutputTakesThePayloadInTurns) {
    std::string stream = frame(2, true, "0123456789") + frame(2, true, "abc");
    Read r = read_all(stream, stream.size(), 3);
    EXPECT_EQ(r.data, "0123456789abc");
    EXPECT_EQ(r.error, 0);
}
