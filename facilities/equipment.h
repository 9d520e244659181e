// The catalogue entry named by a pilot's jet or weapon index.
#pragma once

#include <cstdint>

#include "data/catalog.h"

// An index outside 0..14 (a damaged account file) reads as entry 0, the
// item every pilot falls back to, so that no screen or price reads past the
// end of the table.
inline const CatalogEntry& catalog_entry(const CatalogEntry* catalog, int16_t index) {
    return catalog[index >= 0 && index < kCatalogSize ? index : 0];
}
