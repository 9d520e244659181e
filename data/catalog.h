// The 15 jets and 15 weapon systems.
#pragma once

#include <cstdint>

struct CatalogEntry {
    char name[32];
    int16_t strength;
    uint16_t price;
};

constexpr int kCatalogSize = 15;

void build_catalog();
void show_price_list(const CatalogEntry* catalog);

// The 78-character rule of the banner, roster and price list: the box rule
// ('─', 76 x '═', '─' in code page 437) when `ansi` is set, else hyphens.
const char* screen_rule();
