// Values the fights share: catalogue strengths looked up from a record's
// jet and weapon indices, and hit-point arithmetic that never wraps.
#pragma once

#include <cstdint>

// Strength of the jet or weapon with this index. An index outside 0..14
// (a damaged or hand-edited account file) is held to the nearest entry, so
// a bad record never reads past the catalogue.
int jet_strength(int index);
int weapon_strength(int index);

// Lowers hit points by `damage`, holding the result at -32768.
void lower_hit_points(int16_t& hit_points, int damage);

// A wider value held to the signed 16-bit range of the record's counts.
int16_t clamp_to_i16(long long value);

// One of the five messages for a pilot shot down, each equally likely.
const char* death_message();
