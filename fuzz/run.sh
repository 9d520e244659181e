#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, ASan+UBSan) in build-fuzz and runs
# every one of them for SECONDS (default 60), all at once. Each starts from
# the kept corpus (fuzz/corpus/NAME and fuzz/regressions/NAME) and grows a
# working corpus of its own in build-fuzz/corpus/NAME. An input that crashes
# a fuzzer, trips a sanitizer, hangs or makes the game write outside its
# directory is left in build-fuzz/artifacts/NAME/; copy it into
# fuzz/regressions/NAME/ once it is fixed, and unit_fuzz_replay replays it
# in every normal test run.
#
# Usage: fuzz/run.sh [SECONDS] [NAME...]
# Needs (Debian 12): clang libclang-rt-dev (the libFuzzer runtime) cmake pkg-config
# libtelnet-dev libsodium-dev libsqlite3-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build="$PWD/build-fuzz"   # absolute: the targets change the working directory
CXX=${CXX:-clang++} cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    names=(settings account lottery_file hall_of_fame answers line_editor drop_file login)
fi
pids=()
for name in "${names[@]}"; do
    mkdir -p "$build/corpus/$name" "$build/artifacts/$name" fuzz/regressions/"$name"
    "$build/fuzz_$name" "$build/corpus/$name" "$PWD/fuzz/corpus/$name" "$PWD/fuzz/regressions/$name" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$build/artifacts/$name/" \
        -print_final_stats=1 >"$build/$name.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
    name=${names[$i]}
    if wait "${pids[$i]}"; then
        printf 'fuzz_%-14s ok   %s\n' "$name" "$(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/$name.log" || true)"
    else
        failed=1
        printf 'fuzz_%-14s FAILED, see %s and %s\n' "$name" "$build/$name.log" "$build/artifacts/$name/"
        tail -n 30 "$build/$name.log"
    fi
done
exit $failed
