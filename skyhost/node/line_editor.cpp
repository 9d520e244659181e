#include "skyhost/node/line_editor.h"

namespace skyhost {

namespace {

enum State {
    kNormal = 0,
    kEscape,    // ESC seen
    kCsi,       // ESC [ : parameters up to a final byte 0x40..0x7E
    kSs3,       // ESC O : one more byte
    kString,    // ESC ] / P / _ / ^ : up to BEL or ESC backslash
    kStringEsc  // ESC inside a string
};

constexpr unsigned char kEsc = 0x1B;

// Advances the escape-sequence state; 1 when the byte belonged to one.
int escape_byte(LineEditor& e, unsigned char c) {
    switch (e.state) {
        case kEscape:
            if (c == '[')
                e.state = kCsi;
            else if (c == 'O')
                e.state = kSs3;
            else if (c == ']' || c == 'P' || c == '_' || c == '^')
                e.state = kString;
            else
                e.state = kNormal;
            return 1;
        case kCsi:
            if (c >= 0x40 && c <= 0x7E) e.state = kNormal;
            return 1;
        case kSs3:
            e.state = kNormal;
            return 1;
        case kString:
            if (c == 0x07) e.state = kNormal;
            if (c == kEsc) e.state = kStringEsc;
            return 1;
        case kStringEsc:
            e.state = c == '\\' ? kNormal : kString;
            return 1;
        default:
            return 0;
    }
}

}  // namespace

int enter_filter(bool& after_cr, unsigned char c) {
    bool was_cr = after_cr;
    after_cr = (c == '\r');
    return !(was_cr && (c == '\n' || c == 0));
}

int editor_feed(LineEditor& e, unsigned char c, std::string& echo, std::string& finished) {
    bool was_cr = e.after_cr;
    e.after_cr = false;
    bool skip = e.skip_enter;
    e.skip_enter = false;
    if (skip && e.state == kNormal && (c == '\r' || c == '\n')) {
        e.after_cr = (c == '\r');
        return 0;
    }
    if (escape_byte(e, c)) return 0;
    if (c == kEsc) {
        e.state = kEscape;
        return 0;
    }
    if (c == '\r' || (c == '\n' && !was_cr)) {
        e.after_cr = (c == '\r');
        echo += e.echo_linefeed ? "\r\n" : "\r";  // even without echo: the next line starts below
        finished = e.line;
        e.line.clear();
        return 1;
    }
    if ((c == '\n' || c == 0) && was_cr) return 0;  // the rest of an Enter
    if (c == 0x08 || c == 0x7F) {
        if (!e.line.empty()) {
            e.line.pop_back();
            if (e.echo) echo += "\b \b";
        }
        return 0;
    }
    if (c == 0x15) {  // Ctrl-U
        if (e.echo)
            for (size_t i = 0; i < e.line.size(); i++)
                echo += "\b \b";
        e.line.clear();
        return 0;
    }
    if (c < 0x20) {
        if (c != '\t' && c != 0x03 && c != 0x04) e.strays++;  // Tab, Ctrl-C, Ctrl-D are keys
        return 0;
    }
    if (e.line.size() >= e.max_length) {
        if (e.echo) echo += '\a';
        return 0;
    }
    e.line += static_cast<char>(c);
    if (e.echo) echo += static_cast<char>(c);
    return 0;
}

std::string editor_take_typed(LineEditor& e) {
    std::string t = e.line;
    e.line.clear();
    return t;
}

}  // namespace skyhost
