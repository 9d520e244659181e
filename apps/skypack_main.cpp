// skypack: the sysop's pack utility, run in the game directory.
#include "pack/pack.h"

int main() {
    return pack_main();
}
