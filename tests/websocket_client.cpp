/*
 * Speaks the client side of WebSocket over a plain socket. Construction connects and finishes the
 * HTTP handshake; after that, pump appends what the socket delivers to in_, and take_frames cuts
 * whole frames off its front and joins their payloads in text_. wait_for searches text_ from mark_
 * onward, pumping until the wanted text or its deadline comes. eof_ records a close frame or a
 * dead connection, after which pump reads no more.
 */
#include "tests/websocket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/loopback.h"
#include "tests/time_scale.h"

namespace {

// Drops each sequence from ESC [ through its first byte in 0x40 to 0x7E, so "\x1b[31mOK" gives
// "OK". One still unfinished at the end of the string is dropped as well.
std::string strip(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E))
                j++;
            i = j;
            continue;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

WebSocketClient::WebSocketClient(int port, const std::string& origin, const std::string& source,
                                 int receive_buffer, const std::string& headers) {
    fd_ = connect_from(source, port, receive_buffer);
    // With no connection status_ stays 0 and fd_ negative, which turns later sends and pumps into
    // no-ops.
    if (fd_ < 0) return;
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: skyraid\r\n";
    if (origin != "-")
        request += "Origin: " + (origin.empty() ? "http://" + host : origin) + "\r\n";
    send_raw(request + headers + "\r\n");
    while (in_.find("\r\n\r\n") == std::string::npos && pump(5000)) {
    }
    size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    size_t space = in_.find(' ');
    // The number after the first space: "HTTP/1.1 101 ..." gives 101.
    if (space != std::string::npos && space < end) status_ = atoi(in_.c_str() + space + 1);
    in_.erase(0, end + 4);
    // Frames may have come in the same read as the response; pump left them alone while status_
    // was 0.
    take_frames();
}

WebSocketClient::~WebSocketClient() {
    if (fd_ >= 0) close(fd_);
}

void WebSocketClient::send_raw(const std::string& bytes) {
    // MSG_NOSIGNAL keeps a write to a closed connection from killing the process with SIGPIPE.
    if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

namespace {

// A frame's header: FIN and opcode, the length as RFC 6455 encodes it, and
// the mask's bit and key when masked.
std::string frame_header(int opcode, bool fin, uint64_t length, bool masked) {
    std::string h(1, static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F)));
    char mask_bit = masked ? '\x80' : '\0';
    if (length < 126) {
        h += static_cast<char>(mask_bit | static_cast<char>(length));
    } else if (length < 65536) {
        // A length of 300 is sent as the marker 126, then 0x01 0x2C.
        h += static_cast<char>(mask_bit | 126);
        h += static_cast<char>(length >> 8);
        h += static_cast<char>(length & 0xFF);
    } else {
        h += static_cast<char>(mask_bit | 127);
        for (int i = 7; i >= 0; i--)
            h += static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    // These four bytes must equal kMask in send_frame, which masks the payload with them.
    if (masked) h += std::string("\x11\x22\x33\x44", 4);
    return h;
}

}  // namespace

void WebSocketClient::send_header(uint64_t length) {
    send_raw(frame_header(2, true, length, true));
}

void WebSocketClient::send_frame(int opcode, bool fin, const std::string& payload, bool masked) {
    static const unsigned char kMask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string bytes = payload;
    if (masked)
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = static_cast<char>(bytes[i] ^ kMask[i % 4]);
    send_raw(frame_header(opcode, fin, payload.size(), masked) + bytes);
}

void WebSocketClient::send(const std::string& bytes) {
    send_frame(2, true, bytes);
}

void WebSocketClient::hang_up() {
    if (fd_ >= 0) close(fd_);
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
}

// Whole frames from the server (never masked) out of what came.
void WebSocketClient::take_frames() {
    for (;;) {
        if (in_.size() < 2) return;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(in_.data());
        uint64_t n = p[1] & 0x7F;
        size_t at = 2;
        if (n == 126) {
            if (in_.size() < 4) return;
            n = (uint64_t{p[2]} << 8) | p[3];
            at = 4;
        } else if (n == 127) {
            if (in_.size() < 10) return;
            n = 0;
            for (int i = 0; i < 8; i++)
                n = (n << 8) | p[2 + i];
            at = 10;
        }
        // A partial frame stays in in_ until a later pump completes it.
        if (in_.size() < at + n) return;
        std::string payload = in_.substr(at, n);
        int opcode = p[0] & 0x0F;
        in_.erase(0, at + n);
        // The close code is big-endian: 0x03 0xE8 is 1000.
        if (opcode == 8) {
            if (payload.size() >= 2)
                close_code = (static_cast<unsigned char>(payload[0]) << 8) |
                             static_cast<unsigned char>(payload[1]);
            eof_ = true;
            return;
        }
        // Text, binary and continuation payloads are kept, each fragment as its own Frame; ping
        // and pong are dropped unanswered.
        if (opcode == 1 || opcode == 2 || opcode == 0) {
            frames.push_back(Frame{arrival_, payload});
            text_ += payload;
        }
    }
}

// False means nothing more can come. A time-out returns true, so wait_for and closed_by_server
// keep their own deadlines.
bool WebSocketClient::pump(int timeout_ms) {
    if (fd_ < 0 || eof_) return false;
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        eof_ = n == 0 || (errno != EAGAIN && errno != EINTR);
        return !eof_;
    }
    arrival_ = Clock::now();
    in_.append(buf, static_cast<size_t>(n));
    if (status_ != 0) take_frames();
    return true;
}

std::string WebSocketClient::wait_for(const std::string& wanted, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    for (;;) {
        // Stripping anew from mark_ each round lets a colour sequence or a wanted text split
        // between frames be recognised once complete.
        std::string seen = strip_colour ? strip(text_.substr(mark_)) : text_.substr(mark_);
        size_t at = seen.find(wanted);
        if (at != std::string::npos) {
            // The mark moves past the raw bytes that hold what was found.
            size_t raw = mark_;
            std::string shown;
            // Offsets in the stripped text don't fit text_, so this walks the raw bytes until as
            // many shown characters have passed. With "\x1b[31mOK" and "OK" wanted, the mark moves
            // by 7, not 2.
            while (raw < text_.size() && shown.size() < at + wanted.size()) {
                size_t next = raw + 1;
                if (strip_colour && text_[raw] == '\x1b' && raw + 1 < text_.size() &&
                    text_[raw + 1] == '[') {
                    next = raw + 2;
                    while (next < text_.size() && !(text_[next] >= 0x40 && text_[next] <= 0x7E))
                        next++;
                    next++;
                } else {
                    shown += text_[raw];
                }
                raw = next;
            }
            mark_ = raw;
            return seen.substr(0, at + wanted.size());
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A negative time-out would make poll wait without limit. On failure mark_ stays put, so
        // the next wait searches the same text again.
        if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return "";
    }
}

bool WebSocketClient::closed_by_server(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    while (Clock::now() < deadline)
        if (!pump(20)) return true;
    return false;
}
