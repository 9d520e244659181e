// Output to the caller: formatting, colour translation and the two ways a
// text travels (a text message to the host, or byte by byte on the serial
// line while the door holds it).
#include "link/terminal.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/door_link.h"

namespace {
const char* const kColourTable[8] = {
    "\033[0m",         "\033[0;1;40;34m",   "\033[0;1;36;40m", "\033[0;1;37;40m",
    "\033[0;1;33;40m", "\033[0;1;5;31;40m", "\033[0;1;31;40m", "\033[0;34m",
};

// Appends `text` of `len` bytes if it fits whole before the last byte of
// `out`; a sequence is never cut in half.
int append(char* out, int out_size, int at, const char* text, int len) {
    if (at + len > out_size - 1) return -1;
    memcpy(out + at, text, static_cast<size_t>(len));
    return at + len;
}
}  // namespace

int translate_colour(const char* text, char* out, int out_size, int colour) {
    assert(out_size >= 1);
    int at = 0;
    const char* p = text;
    while (*p != '\0') {
        int next = at;
        if (*p != '^') {  // a run of plain bytes, copied at once
            const char* caret = strchrnul(p, '^');
            int room = out_size - 1 - at;
            int run = caret - p <= room ? static_cast<int>(caret - p) : room < 0 ? 0 : room;
            memcpy(out + at, p, static_cast<size_t>(run));
            at += run;
            if (p + run != caret) break;  // held to the work area: the rest is cut
            p = caret;
            continue;
        }
        if (p[1] == '\0') {  // a caret that ends the text
            if (colour) next = append(out, out_size, at, p, 1);
            p += 1;
        } else {
            if (colour && p[1] >= '0' && p[1] <= '7') {
                const char* seq = kColourTable[p[1] - '0'];
                next = append(out, out_size, at, seq, static_cast<int>(strlen(seq)));
            } else if (colour) {
                next = append(out, out_size, at, p, 2);
            }
            p += 2;
        }
        if (next < 0) break;  // held to the work area: the rest is cut
        at = next;
    }
    out[at] = '\0';
    return at;
}

void door_print(const char* format, ...) {
    char text[kPayloadSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    HostMessage& out = door_link.output;
    int colour = host_node_graphics(door_link.node_number) > 0;
    int length = translate_colour(text, out.payload, kPayloadSize, colour);
    if (door_link.direct_serial) {
        for (int i = 0; i < length; i++)
            serial_send_char(out.payload[i]);
        return;
    }
    out.type = kMsgText;
    out.node = door_link.node_number;
    host_send(door_link.host_channel, out, length + 5);
}

const char* screen_rule() {
    static char text[79];
    if (door_link.ansi) {
        text[0] = '\xC4';
        for (int i = 1; i < 77; i++)
            text[i] = '\xCD';
        text[77] = '\xC4';
    } else {
        for (int i = 0; i < 78; i++)
            text[i] = '-';
    }
    text[78] = '\0';
    return text;
}

void clear_screen() {
    if (host_node_graphics(door_link.node_number) > 0)
        door_print("\033[2J");
    else
        door_print("\r\r");
}
