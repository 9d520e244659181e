// The host's line editor: the caller types, the host echoes and edits, and
// only finished lines reach the door. Works on code page 437 bytes (UTF-8
// input is translated before it gets here).
//
// Backspace and DEL erase one character, Ctrl-U the whole line. CR, CR LF,
// CR NUL and a lone LF each end one line. Escape sequences that terminals
// send (cursor keys, answers to probes: ESC [ ... final byte, ESC O x,
// strings ended by BEL or ESC \) are dropped whole, and so are all other
// control bytes, so that none of them becomes part of a line.
//
// Contracts: pure rules on one editor's state (no I/O), for any thread;
// echo and lines are appended to or handed back in the caller's strings.
#pragma once

#include <cstddef>
#include <string>

namespace skyhost {

struct LineEditor {
    std::string line;  // the line being typed
    size_t max_length = 1019;
    bool echo = true;           // false: nothing is echoed (passwords)
    bool echo_linefeed = true;  // the echo of Enter is CR LF, else CR alone
    int state = 0;              // escape-sequence state, see line_editor.cpp
    bool after_cr = false;      // the last byte was a CR: a LF or NUL now is part of it
    bool skip_enter = false;    // a key answered a question: an Enter right behind it is dropped
    int strays = 0;             // control bytes dropped that no keyboard sends
};

// Feeds one byte. Appends what the caller should see to `echo`. Returns 1
// when the byte finished a line: the line is then in `finished` and the
// editor is ready for the next one.
int editor_feed(LineEditor& e, unsigned char c, std::string& echo, std::string& finished);

// Empties the line being typed and returns the bytes typed into it, so that
// keys typed ahead can be handed to the door when it takes the serial line.
std::string editor_take_typed(LineEditor& e);

// Skips the LF or NUL that may follow a CR: used on the serial line, where
// every byte goes to the door as it is, but one Enter must stay one key.
// Returns 1 when `c` is to be passed on.
int enter_filter(bool& after_cr, unsigned char c);

}  // namespace skyhost
