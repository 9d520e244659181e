// Values the fights share: hit-point arithmetic that never wraps and the
// death messages. (Catalogue strengths of a record's jet and weapon:
// jet_strength and weapon_strength in data/catalog.h.)
#pragma once

#include <cstdint>

#include "data/catalog.h"

// Lowers hit points by `damage`, holding the result at -32768.
void lower_hit_points(int16_t& hit_points, int damage);

// A wider value held to the signed 16-bit range of the record's counts.
int16_t clamp_to_i16(long long value);

// One of the five messages for a pilot shot down, each equally likely.
const char* death_message();
