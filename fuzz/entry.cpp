// The libFuzzer entry of one target, chosen by FUZZ_TARGET at compile
// time, and the exit wrapper that brings the door's own end (door_exit,
// LOGOFF) back to the target instead of ending the fuzzer.
#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

namespace fuzz {
extern bool in_door;
}

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (fuzz::in_door) longjmp(fuzz::door_ended, 1);
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FUZZ_TARGET(data, size);
}
