// Small helpers shared by the whole game: the random generator and roll,
// keyword comparison, number answers and fixed-width text fields. None of
// them prints, sleeps or takes a section; only the generator keeps state
// (door_link.random_state, door_link.random_source).
#pragma once

#include <cstddef>
#include <cstdint>

// The generator: state = state * 1103515245 + 12345 (unsigned 32-bit),
// value = (state / 65536) mod 32768.
void seed_random(uint32_t seed);
int next_random();  // 0..32767

// Tests replace the generator with a script; nullptr restores it.
void set_random_source(int (*source)());

// roll(N) = (r * N) / 32767 in signed 32-bit arithmetic, 0..N; N is
// 0..65535, so that the product fits.
int roll(int n);

// Whole-string comparison with ASCII a-z folded to upper case; blanks count.
// Returns 1 when equal.
int same_word(const char* a, const char* b);
// The same over at most `width` characters of `a` (a fixed-width field).
int same_field(const char* field, size_t width, const char* b);

// Number answers: leading blanks (space, tab, CR, LF, VT, FF), one optional
// sign, then decimal digits up to the first other character; no digits
// gives 0. The result wraps like the C library's conversion to 32 bits.
int32_t parse_number(const char* text);

// 1 when the first character of `text` is a decimal digit.
int starts_with_digit(const char* text);

// Copies a fixed-width text field (at most `width` bytes, up to its first
// NUL) into a NUL-terminated buffer of at least width + 1 bytes.
void field_text(const char* field, size_t width, char* out);

// field_text for the caller's screen, of a text stored in another pilot's
// account (or headed for another pilot's screen): the control bytes
// 0x01-0x1F and DEL (0x7F) are dropped, so that a damaged or hostile file
// cannot move the caller's cursor, clear the screen or forge a line. Code
// page 437 glyphs (0x80-0xFF) and colour codes stay.
void field_for_screen(const char* field, size_t width, char* out);

// Stores `text` into a fixed-width field: at most `width` bytes, the rest
// of the field filled with NUL bytes.
void set_field(char* field, size_t width, const char* text);

// Adds to an unsigned 32-bit amount, holding it at 4294967295.
uint32_t add_capped(uint32_t amount, uint32_t more);
