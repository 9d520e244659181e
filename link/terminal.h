// What the caller sees and types: colour-coded output, line input with the
// words that leave the game, the way back to the BBS, paged text files.
#pragma once

// Formats printf-style, turns ^0..^7 into ANSI sequences (or drops every
// caret pair when the node has no colour), and delivers the text to the
// host, or straight to the serial line while the door holds it.
void door_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "\033[2J" on a colour node, else two carriage returns.
void clear_screen();

// Returns when a line is in `input_line`; never returns when the caller
// leaves (LOGOFF, GOODBYE, the host's end order).
void door_input();

// Farewell, type 4 to the host, exit code 0. Does not save the pilot.
[[noreturn]] void door_exit();

// The host's end order, wherever the door meets it: saves the pilot (not
// during an unfinished enlistment), then door_exit.
[[noreturn]] void obey_end_order();

// Shows `name` (relative to game_dir) page by page; returns when shown or
// found missing.
void show_text_file(const char* name);

// Translation of the colour codes, exposed for the tests: translates `text`
// into `out` (capacity `out_size`, always NUL-terminated) with colour on or
// off. Returns the length of the translated text.
int translate_colour(const char* text, char* out, int out_size, int colour);
