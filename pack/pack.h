// The pack utility: purges idle pilots from the game directory in the
// working directory.
#pragma once

int pack_main();
