// libfaketime, from the Debian package faketime, for the tests that set
// the clock of a program they start (preloaded: it reaches dynamically
// linked programs, skypack and skyhost, not the static door).
#pragma once

#include <ctime>

// The library of the architecture the tests are built for.
constexpr const char* kFaketimeLibrary = "/usr/lib/" SKYRAID_MULTIARCH "/faketime/libfaketime.so.1";

// Debian 12's libfaketime (0.9.10) replaces the C library's 32-bit time
// calls only: a program built with 64-bit time on a 32-bit system (armhf)
// makes the 64-bit ones, and its clock cannot be set this way.
constexpr bool kFaketimeSetsTheClock = !(sizeof(void*) == 4 && sizeof(time_t) == 8);
