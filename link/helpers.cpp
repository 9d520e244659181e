/*
 * Draws random numbers from state kept in door_link, and compares, parses and copies text in the
 * caller's buffers. roll scales what next_random returns, so a scripted source drives both and the
 * seed has no effect while one is set. The field functions stop at the width or the first NUL,
 * because a full field carries no terminator.
 */
#include "link/helpers.h"

#include <cassert>
#include <cstring>

#include "link/door_link.h"

namespace {
char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

void seed_random(uint32_t seed) {
    door_link.random_state = seed;
}

void set_random_source(int (*source)()) {
    door_link.random_source = source;
}

int next_random() {
    if (door_link.random_source != nullptr) return door_link.random_source();
    door_link.random_state = door_link.random_state * 1103515245u + 12345u;
    return static_cast<int>((door_link.random_state / 65536u) % 32768u);
}

int roll(int n) {
    assert(n >= 0 && n <= 65535 && "roll(N) multiplies in 32 bits");
    int32_t r = next_random();
    // For n above 0, only a draw of 32767 yields n itself: with n = 6, 32766 gives 5.
    return static_cast<int32_t>(r * n) / 32767;
}

int same_word(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (fold(*a) != fold(*b)) return 0;
    return *a == '\0' && *b == '\0';
}

int same_field(const char* field, size_t width, const char* b) {
    size_t i = 0;
    for (; i < width && field[i] != '\0'; i++, b++)
        if (*b == '\0' || fold(field[i]) != fold(*b)) return 0;
    // The loop may stop at the width, so b must end there too: width 3 holding ABC matches abc,
    // not abcd.
    return *b == '\0';
}

int32_t parse_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\v' ||
           *text == '\f')
        text++;
    int negative = 0;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    // Negating while unsigned keeps overflow defined; 4294967295 without a sign returns -1.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int starts_with_digit(const char* text) {
    return text[0] >= '0' && text[0] <= '9';
}

void field_text(const char* field, size_t width, char* out) {
    size_t n = strnlen(field, width);
    memcpy(out, field, n);
    out[n] = '\0';
}

void field_for_screen(const char* field, size_t width, char* out) {
    size_t n = 0;
    for (size_t i = 0; i < width && field[i] != '\0'; i++) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c >= 0x20 && c != 0x7F) out[n++] = field[i];
    }
    out[n] = '\0';
}

void set_field(char* field, size_t width, const char* text) {
    size_t n = strnlen(text, width);
    memcpy(field, text, n);
    memset(field + n, 0, width - n);
}

uint32_t add_capped(uint32_t amount, uint32_t more) {
    // Comparing with the room left comes first, since the sum itself could wrap.
    return amount > UINT32_MAX - more ? UINT32_MAX : amount + more;
}
