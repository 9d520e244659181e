// Character sets of the caller's terminal. The door speaks code page 437;
// a caller whose terminal is UTF-8 gets every byte translated on the way
// out, and typed UTF-8 translated back on the way in ('?' where code page
// 437 has no such character). A terminal that shows neither (a VT100 with
// only its own line-drawing set) gets plain ASCII: box characters become
// '-', '=', '|' and '+', letters lose their accents, and no byte above 0x7E
// goes out; the colours stay.
//
// Contracts, for every function below: pure rules on bytes (no I/O, no
// state but what the caller passes in), for any thread; what is appended
// to `out` is appended, nothing before it is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skyhost {

enum class Charset { cp437, utf8, ascii };

// "utf8", "cp437" or "ascii", as the registry and the log write it.
const char* charset_name(Charset c);
// "utf8"/"utf-8", "cp437" or "ascii" (any case); 1 when recognised.
int parse_charset(const std::string& text, Charset& out);

// The Unicode character of a code page 437 byte. Control bytes (below 0x20,
// and 0x7F) stay themselves: the door uses them as controls.
uint32_t cp437_to_unicode(unsigned char c);
// The code page 437 byte of a Unicode character, or '?' when there is none.
unsigned char unicode_to_cp437(uint32_t code);

// Text that another reader will see (names, aliases, anything logged or
// written to the tables) without control characters: C0 bytes and DEL go,
// and in UTF-8 text also the C1 characters U+0080..U+009F; an escape
// sequence goes whole (ESC [ 3 1 m, not only its ESC), and so does one
// begun by the C1 CSI in UTF-8. Code page 437 bytes 0x80..0xFF are glyphs
// and stay.
std::string printable_text(const std::string& text, Charset charset);

// The UTF-8 bytes of `code` (at most U+10FFFF: the caller's to keep),
// appended to `out`.
void append_utf8(std::string& out, uint32_t code);
// Translates code page 437 bytes to UTF-8, appending to `out`.
void cp437_to_utf8(const unsigned char* in, size_t n, std::string& out);
// Translates code page 437 bytes to ASCII, appending to `out`: every byte
// from 0x80 up becomes the nearest ASCII character (box lines '-', '=' and
// '|', corners and crossings '+', shades and blocks '#', accented letters
// their letter) and DEL is dropped; control bytes and ESC sequences stay.
void cp437_to_ascii(const unsigned char* in, size_t n, std::string& out);

// Decodes UTF-8 arriving in pieces; a sequence split between two reads is
// completed by the next one.
struct Utf8Decoder {
    uint32_t code = 0;
    int need = 0;  // continuation bytes still expected
};
// Translates UTF-8 to code page 437, appending to `out`: a character code
// page 437 lacks, a sequence cut short and a byte no sequence begins with
// each become '?'; a sequence the chunk ends inside waits in `d`.
void utf8_to_cp437(Utf8Decoder& d, const unsigned char* in, size_t n, std::string& out);

// The door clears the screen with ESC [ 2 J, which homes the cursor on
// ANSI-BBS terminals but not on VT100-style ones (xterm and most terminals
// on Linux), nor on a BBS's own screen that was not cleared before the
// door: there the next screen would start wherever the cursor was. The
// host adds ESC [ H after every ESC [ 2 J, for every caller (harmless
// where the clear homes already); the door's own bytes are left as they
// are. A sequence split between two writes is found all the same.
struct ClearScan {
    int matched = 0;  // bytes of ESC [ 2 J seen so far
};
// Adds the ESC [ H to `bytes`.
void home_after_clear(ClearScan& scan, std::string& bytes);

}  // namespace skyhost
