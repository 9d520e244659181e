// The pack utility's main sequence lands with its own change.
#include <cstdio>

#include "pack/pack.h"

int pack_main() { return 0; }
