// The baseline of bench_memory: a process of the door's build that only
// waits. It uses the C++ library, as the door does, so the same libraries
// are loaded.
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    std::string name = argc > 0 ? argv[0] : "bare_process";
    if (name.empty()) return 1;
    for (;;)
        pause();
}
