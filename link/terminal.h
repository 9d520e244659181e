// What the caller sees and types: colour-coded output and line input, with
// the words that leave the game from any prompt. Nothing here takes an
// exclusive section; door_input and wait_for_key may sleep (they wait for
// the caller), the rest only send.
#pragma once

// Formats printf-style (cut at 1019 characters after formatting or
// translation, a colour sequence never cut in half), turns ^0..^7 into ANSI
// sequences (or drops every caret pair when the node has no colour), and
// delivers the text to the host, held to go out with the texts after it,
// or straight to the serial line while the door holds it. The translated
// text is left in door_link.output.
void door_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "\033[2J" on a colour node, else two carriage returns.
void clear_screen();

// The 78-character rule of the banner, the roster and the price list: the
// box rule ('─', 76 x '═', '─' in code page 437) when the node had colour
// at the session start (`ansi`), else hyphens. A buffer of its own.
const char* screen_rule();

// The next line from the caller (the session start must have named the
// door's channel): 1 when it is in `input_line`; 0 when the caller leaves
// instead, by the host's end order (which the end of the link stands for)
// or by LOGOFF or GOODBYE typed at any prompt. The way is kept in
// `leave_request`. Whoever gets the 0 returns at once and passes it on:
// what the door saves and says on the way out is decided once, above the
// game's commands (session/leaving.cpp). Sleeps until a message comes.
[[nodiscard]] int door_input();

// Waits for one key on the serial line, which the door must hold
// (serial_take), and throws the key away: 1 when a key came; 0 when the
// host's end order came first, kept in `leave_request` as door_input keeps
// it. Other messages are dropped. Sleeps until one of them comes.
[[nodiscard]] int wait_for_key();

// Translation of the colour codes, exposed for the tests: translates `text`
// into `out` (capacity `out_size` of at least 1, always NUL-terminated)
// with colour on or off. Returns the length of the translated text.
int translate_colour(const char* text, char* out, int out_size, int colour);
