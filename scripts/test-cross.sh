#!/usr/bin/env bash
# The tests of another architecture on this machine: cross-builds
# everything for ARCH (arm64 or armhf) with Debian's cross compiler, the
# tests included, with warnings as errors, and runs every test under
# qemu-user (ctest starts the test programs through CMake's emulator, and
# binfmt_misc runs the programs they start: skyhost, the door, the fake
# door). The benchmarks are left out: timed under emulation they measure
# the emulator.
# Usage: scripts/test-cross.sh ARCH [BUILD_DIR] (default build-ARCH)
# As ./test.sh: the build's output goes to BUILD/build.log, ctest's to
# BUILD/ctest.log, of which the failures and the summary are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: scripts/test-cross.sh arm64|armhf [BUILD_DIR]}
build=${2:-build-$arch}
SKYRAID_CROSS_DEPS=1 scripts/install-deps.sh
. scripts/quiet.sh
. scripts/cross-env.sh
cross_setup "$arch" "$build/deps"
cross_binfmt
rm -f "$build/build.log"

# GoogleTest built for the target from Debian's source package, with the
# project's 64-bit time and file offsets: Debian 12's libgtest.a for armhf
# has a 32-bit time_t, and its structures would not be the tests'.
flags="-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"
gtest=$(realpath -m "$build/deps/googletest")
if [ "$(cat "$gtest/flags" 2>/dev/null)" != "$flags" ]; then
    rm -rf "$gtest"
    quietly "$build/build.log" cmake -S /usr/src/googletest -B "$gtest/build" \
        -DCMAKE_TOOLCHAIN_FILE="$cross_toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX="$gtest" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        -DCMAKE_CXX_FLAGS="$flags"
    quietly "$build/build.log" cmake --build "$gtest/build" -j"$(nproc)"
    quietly "$build/build.log" cmake --install "$gtest/build"
    echo "$flags" >"$gtest/flags"
fi

quietly "$build/build.log" cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$cross_toolchain" \
    -DCMAKE_PREFIX_PATH="$gtest" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSKYRAID_TESTS=ON -DSKYRAID_BENCH=OFF -DSKYRAID_WERROR=ON
quietly "$build/build.log" cmake --build "$build" -j"$(nproc)"
cd "$build"
status=0
# The tests' waits, and the time limits some give the server, stretched
# for the emulator (tests/time_scale.h). A test that fails is run once
# more: under emulation on a loaded machine a time limit can still pass
# by, and a fault fails both runs (the log keeps the first one's output).
SKYRAID_TEST_TIME_SCALE=${SKYRAID_TEST_TIME_SCALE:-4} \
    ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2 >ctest.log 2>&1 ||
    status=$?
# Every line but the start and pass lines of the tests that passed.
grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' ctest.log || true
exit $status
