#!/usr/bin/env bash
# Builds everything, the tests and benchmarks included, with warnings as
# errors, and runs every test. Usage: ./test.sh [build-dir] [extra cmake options]
# The build's output goes to BUILD/build.log (shown when the build fails);
# ctest's goes to BUILD/ctest.log, of which the failures and the summary
# are shown.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
. scripts/quiet.sh
build=${1:-build}
shift || true
rm -f "$build/build.log"
quietly "$build/build.log" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSKYRAID_TESTS=ON -DSKYRAID_BENCH=ON -DSKYRAID_WERROR=ON "$@"
quietly "$build/build.log" cmake --build "$build" -j"$(nproc)"
cd "$build"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 300 >ctest.log 2>&1 || status=$?
# Every line but the start and pass lines of the tests that passed.
grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' ctest.log || true
exit $status
