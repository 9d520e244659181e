/*
 * Damage is subtracted in a wide type and only then clamped to the 16-bit field; the death text is
 * drawn at random.
 */
#include "combat/combat_values.h"

#include "data/game_state.h"
#include "link/helpers.h"

void lower_hit_points(int16_t& hit_points, int damage) {
    // Widened first so the subtraction itself cannot overflow: 5 - 40000 gives -39995, stored as
    // -32768.
    hit_points = clamp_to_i16(static_cast<long long>(hit_points) - damage);
}

int16_t clamp_to_i16(long long value) {
    if (value < INT16_MIN) return INT16_MIN;
    if (value > INT16_MAX) return INT16_MAX;
    return static_cast<int16_t>(value);
}

const char* death_message() {
    static const char* const kDeathMessages[5] = {
        "You've been shot down, listed as a KIA.",
        "Lookout over there! too late your dead....",
        "Your tail section has been blown off, you didnt survive.",
        "You go spinning out of control down into the ground.",
        "You've been killed in action, your body was not recovered.",
    };
    // The divisor must match the array's size, or the index could pass its end.
    return kDeathMessages[next_random() % 5];
}
