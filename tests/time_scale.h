// The tests' time limits under an emulator: a program run through
// qemu-user takes several times as long as on its own processor, so the
// waits of the test helpers, and the time limits that some tests give the
// server, are multiplied by SKYRAID_TEST_TIME_SCALE (a whole number from 1
// to 100; 1 when it is unset, as in a native run). scripts/test-cross.sh
// sets it.
#pragma once

#include <cstdlib>
#include <string>

inline int time_scale() {
    static const int scale = [] {
        const char* text = getenv("SKYRAID_TEST_TIME_SCALE");
        int n = text != nullptr ? atoi(text) : 1;
        return n < 1 ? 1 : n > 100 ? 100 : n;
    }();
    return scale;
}

inline int scaled_ms(int ms) {
    return ms * time_scale();
}

// A duration for the server's command line: "30s" at scale 1.
inline std::string scaled_seconds(int seconds) {
    return std::to_string(seconds * time_scale()) + "s";
}
