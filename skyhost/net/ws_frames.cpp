/*
 * Decodes the client's half of a WebSocket stream chunk by chunk, keeping all progress in WsFrames
 * so that a chunk may end anywhere, even inside a header. ws_frames_read gathers a header until
 * head_needed is met, begin_frame judges it, unmask moves the payload to the output or the control
 * buffer, and end_frame settles the message, ping or close. Once error or closed is set, further
 * calls consume nothing.
 */
#include "skyhost/net/ws_frames.h"

#include <algorithm>
#include <cstring>

namespace skyhost {

namespace {

enum Opcode { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// The header's length once its first two bytes are known: the extended
// length and the mask key follow them.
size_t head_needed(const WsFrames& f) {
    if (f.head_len < 2) return 2;
    size_t need = (f.head[1] & 0x80) ? 6 : 2;
    unsigned length = f.head[1] & 0x7F;
    // At most 6 + 8 = 14 bytes, the size of head. A second byte of 0xFE means masked with a 16-bit
    // length: 6 + 2 = 8.
    return need + (length == 126 ? 2 : length == 127 ? 8 : 0);
}

// Checks a whole header against the rules and begins its frame; the close
// code when it breaks one, else 0.
int begin_frame(WsFrames& f, size_t max_message) {
    f.fin = (f.head[0] & 0x80) != 0;
    f.opcode = f.head[0] & 0x0F;
    if ((f.head[0] & 0x70) != 0 || (f.head[1] & 0x80) == 0) return kWsProtocolError;
    uint64_t length = f.head[1] & 0x7F;
    size_t at = 2;
    if (length == 126) {
        length = (uint64_t{f.head[2]} << 8) | f.head[3];
        at = 4;
    } else if (length == 127) {
        length = 0;
        for (size_t i = 2; i < 10; i++)
            length = (length << 8) | f.head[i];
        at = 10;
        if (length >> 63) return kWsProtocolError;
    }
    memcpy(f.mask, f.head + at, sizeof f.mask);
    if (f.opcode & 8) {
        bool known = f.opcode == kClose || f.opcode == kPing || f.opcode == kPong;
        if (!known || !f.fin || length > sizeof f.control) return kWsProtocolError;
    } else if (f.opcode == kContinuation) {
        if (!f.in_message) return kWsProtocolError;
    } else if (f.opcode == kText || f.opcode == kBinary) {
        if (f.in_message) return kWsProtocolError;
        f.in_message = true;
        f.message = 0;
    } else {
        return kWsProtocolError;
    }
    if (!(f.opcode & 8)) {
        // Subtracting keeps a huge 64-bit length from wrapping a sum: with a limit of 100 and 70
        // bytes counted, 40 exceeds the 30 left.
        if (length > max_message - std::min<uint64_t>(f.message, max_message)) return kWsTooBig;
        f.message += length;
    }
    f.left = length;
    f.at = 0;
    f.control_len = 0;
    f.in_payload = true;
    return 0;
}

void end_frame(WsFrames& f) {
    f.in_payload = false;
    if (!(f.opcode & 8)) {
        // Control frames never reach this, so a ping between two fragments leaves the message
        // open.
        if (f.fin) f.in_message = false;
        return;
    }
    if (f.opcode == kPing) {
        f.ping_due = true;
        f.ping_len = f.control_len;
        memcpy(f.ping, f.control, f.control_len);
    } else if (f.opcode == kClose) {
        f.closed = true;
        // The code is big-endian: 0x03 0xE9 gives 1001.
        f.close_code = f.control_len >= 2 ? (f.control[0] << 8) | f.control[1] : 1000;
    }
}

void unmask(WsFrames& f, const unsigned char* in, size_t n, unsigned char* out) {
    // f.at lasts across calls: a payload split after 5 bytes resumes with mask[1].
    for (size_t i = 0; i < n; i++, f.at++)
        out[i] = static_cast<unsigned char>(in[i] ^ f.mask[f.at % 4]);
}

}  // namespace

size_t ws_frames_read(WsFrames& f, size_t max_message, const unsigned char* in, size_t n,
                      unsigned char* out, size_t room, size_t& out_len) {
    size_t used = 0;
    out_len = 0;
    while (used < n && f.error == 0 && !f.closed) {
        if (!f.in_payload) {
            f.head[f.head_len++] = in[used++];
            if (f.head_len < head_needed(f)) continue;
            f.error = begin_frame(f, max_message);
            f.head_len = 0;
            // An empty frame has no payload byte to finish it below, so it ends here.
            if (f.error == 0 && f.left == 0) end_frame(f);
            continue;
        }
        size_t take = static_cast<size_t>(std::min<uint64_t>(n - used, f.left));
        if (f.opcode & 8) {
            // begin_frame held the length to 125, so this fits; control payloads take no room in
            // `out`.
            unmask(f, in + used, take, f.control + f.control_len);
            f.control_len += take;
        } else {
            take = std::min(take, room - out_len);
            if (take == 0) break;  // `out` is full
            unmask(f, in + used, take, out + out_len);
            out_len += take;
        }
        used += take;
        f.left -= take;
        if (f.left == 0) end_frame(f);
    }
    return used;
}

}  // namespace skyhost
