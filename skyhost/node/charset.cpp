#include "skyhost/node/charset.h"

#include <cstring>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

// Unicode characters of code page 437 bytes 0x80..0xFF.
const uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The UTF-8 form of every byte, built once.
struct Utf8Table {
    // No entry carries a terminator, so `length` must be used when copying. Three bytes are the
    // longest form needed, as every character in kHigh lies below 0x10000; NUL is an ordinary
    // entry of length 1.
    char bytes[256][4];
    unsigned char length[256];
    Utf8Table() {
        for (int c = 0; c < 256; c++) {
            std::string s;
            append_utf8(s, cp437_to_unicode(static_cast<unsigned char>(c)));
            length[c] = static_cast<unsigned char>(s.size());
            for (size_t i = 0; i < s.size(); i++)
                bytes[c][i] = s[i];
        }
    }
};

// Built on the first call; the language guarantees that a local static is initialised once, even
// when several threads arrive together.
const Utf8Table& utf8_table() {
    static const Utf8Table table;
    return table;
}

// The ASCII stand-ins of code page 437 bytes 0x80..0xFF, sixteen a row.
const char kAscii[129] =
    "CueaaaaceeeiiiAA"  // 80 accented letters
    "EaAooouuyOUcLYPf"  // 90 accented letters, currency
    "aiounNao?--?"
    "?!<>"               // A0 accented letters, signs
    "###|++++++|+++++"   // B0 shades, box lines and corners
    "++++-++++++++=++"   // C0
    "+++++++++++#####"   // D0 corners, blocks
    "aBGpSsutFOOd8fen"   // E0 Greek letters, signs
    "=+><||/~o..vn2# ";  // F0 signs, square, no-break space

}  // namespace

const char* charset_name(Charset c) {
    return c == Charset::utf8 ? "utf8" : c == Charset::ascii ? "ascii" : "cp437";
}

// `out` is written only on a match, so a caller's earlier value survives an unknown name.
int parse_charset(const std::string& text, Charset& out) {
    std::string t = to_lower(text);
    if (t == "utf8" || t == "utf-8") {
        out = Charset::utf8;
        return 1;
    }
    if (t == "cp437" || t == "ibm437" || t == "437") {
        out = Charset::cp437;
        return 1;
    }
    if (t == "ascii") {
        out = Charset::ascii;
        return 1;
    }
    return 0;
}

uint32_t cp437_to_unicode(unsigned char c) {
    return c < 0x80 ? c : kHigh[c - 0x80];
}

unsigned char unicode_to_cp437(uint32_t code) {
    if (code < 0x80) return static_cast<unsigned char>(code);
    // A linear search that yields the byte from its position: U+00E9 is found at index 2 and gives
    // 0x82.
    for (int i = 0; i < 128; i++)
        if (kHigh[i] == code) return static_cast<unsigned char>(0x80 + i);
    return '?';
}

namespace {

// Where the escape sequence that starts at `i` ends (the index after it):
// ESC [ or the C1 CSI, then parameters and intermediates up to a final
// byte; ESC ] P X ^ _ (strings) up to BEL or ESC \; another ESC up to its
// final byte after any intermediates. A sequence cut off by the end of the
// text runs to the end. `csi_bytes` is 1 for ESC, 2 for the C1 CSI in UTF-8.
size_t escape_end(const std::string& text, size_t i, size_t csi_bytes) {
    auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
    size_t k = i + csi_bytes;
    unsigned char kind = csi_bytes == 2 ? '[' : at(k++);
    if (kind == '[') {
        while (k < text.size() && at(k) >= 0x20 && at(k) <= 0x3F)
            k++;
        return k < text.size() && at(k) >= 0x40 && at(k) <= 0x7E ? k + 1 : k;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        for (; k < text.size(); k++) {
            if (at(k) == 0x07) return k + 1;
            if (at(k) == 0x1B && at(k + 1) == '\\') return k + 2;
        }
        return k;
    }
    k--;  // the byte after ESC: intermediates, then the final byte
    while (k < text.size() && at(k) >= 0x20 && at(k) <= 0x2F)
        k++;
    return k < text.size() && at(k) >= 0x30 && at(k) <= 0x7E ? k + 1 : k;
}

}  // namespace

std::string printable_text(const std::string& text, Charset charset) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1B) {
            i = escape_end(text, i, 1) - 1;
            continue;
        }
        if (c < 0x20 || c == 0x7F) continue;
        if (charset == Charset::utf8 && c == 0xC2 && i + 1 < text.size()) {
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next == 0x9B) {
                i = escape_end(text, i, 2) - 1;
                continue;
            }
            if (next >= 0x80 && next <= 0x9F) {
                i++;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

// The lead byte tells the length and each later byte holds six bits: U+2500 becomes E2 94 80.
// Surrogates and values above U+10FFFF are not filtered out here.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Bytes below 0x80 are the same in both; runs of them are copied whole.
void cp437_to_utf8(const unsigned char* in, size_t n, std::string& out) {
    const Utf8Table& t = utf8_table();
    for (size_t i = 0; i < n;) {
        size_t ascii = i;
        while (ascii < n && in[ascii] < 0x80)
            ascii++;
        out.append(reinterpret_cast<const char*>(in + i), ascii - i);
        // Takes up where the ASCII run stopped, so each outer pass consumes at least one byte,
        // even when the ASCII run is empty.
        for (i = ascii; i < n && in[i] >= 0x80; i++)
            out.append(t.bytes[in[i]], t.length[in[i]]);
    }
}

void cp437_to_ascii(const unsigned char* in, size_t n, std::string& out) {
    for (size_t i = 0; i < n; i++) {
        if (in[i] == 0x7F) continue;
        // The index is the byte less 0x80: 0xC4, a horizontal line, reads entry 68, which is '-'.
        out += in[i] < 0x80 ? static_cast<char>(in[i]) : kAscii[in[i] - 0x80];
    }
}

void utf8_to_cp437(Utf8Decoder& d, const unsigned char* in, size_t n, std::string& out) {
    for (size_t i = 0; i < n; i++) {
        unsigned char b = in[i];
        if (d.need > 0) {
            if ((b & 0xC0) == 0x80) {
                // Each continuation byte adds six low bits. For C3 A9 the lead leaves 3, then (3
                // << 6) | 0x29 is 0xE9, which goes out as 0x82.
                d.code = (d.code << 6) | (b & 0x3F);
                if (--d.need == 0) out += static_cast<char>(unicode_to_cp437(d.code));
                continue;
            }
            out += '?';  // a sequence cut short; this byte starts afresh
            d.need = 0;
        }
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if ((b & 0xE0) == 0xC0) {
            d.code = b & 0x1F;
            d.need = 1;
        } else if ((b & 0xF0) == 0xE0) {
            d.code = b & 0x0F;
            d.need = 2;
        } else if ((b & 0xF8) == 0xF0) {
            d.code = b & 0x07;
            d.need = 3;
        } else {
            // Reached by a continuation byte with no lead before it and by 0xF8..0xFF; each gives
            // one '?'.
            out += '?';
        }
    }
}

void home_after_clear(ClearScan& scan, std::string& bytes) {
    static const char kClear[] = "\x1b[2J";
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (scan.matched == 0) {  // only an ESC can begin the sequence
            // Jumping to the next ESC keeps plain text cheap. A match carried over from the
            // previous call skips this and is tested against the first byte.
            const void* esc = memchr(bytes.data() + i, '\x1b', bytes.size() - i);
            if (esc == nullptr) break;
            i = static_cast<size_t>(static_cast<const char*>(esc) - bytes.data());
        }
        char c = bytes[i];
        // After a mismatch only an ESC can start a new match, so ESC ESC [ 2 J is still found from
        // its second ESC.
        scan.matched = c == kClear[scan.matched] ? scan.matched + 1 : c == '\x1b' ? 1 : 0;
        if (scan.matched < 4) continue;
        scan.matched = 0;
        // Copies through the final J before adding the home sequence. If the earlier call ended in
        // ESC [ 2, this one turns "Jabc" into J, ESC [ H, abc.
        out.append(bytes, copied, i + 1 - copied);
        out += "\x1b[H";
        copied = i + 1;
    }
    // Without a completed match `bytes` stays untouched, though `scan` may hold a partial one.
    if (copied == 0) return;
    out.append(bytes, copied, std::string::npos);
    bytes.swap(out);
}

}  // namespace skyhost
