#!/usr/bin/env bash
# Runs every benchmark of bench/ once and prints each figure beside its
# baseline. Usage: bench/run.sh [BUILD_DIR]   (default build-bench)
# The build should be RelWithDebInfo or Release, without the asserts (the
# code a sysop runs); the figures are those of docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -x "$build/bench/bench_idle" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYRAID_TESTS=ON -DSKYRAID_BENCH=ON \
        -DSKYRAID_ASSERTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" >/dev/null
fi
export SKYRAID_BUILD_DIR="$PWD/$build"
b="$build/bench"
"$b/bench_idle" 10
"$b/bench_roundtrip" 2000
"$b/bench_dots" 40
"$b/bench_memory"
"$b/bench_scans" 11 5
"$b/bench_pack" 100000 7
"$b/bench_sections" 200 200
"$b/bench_durable" 20
if [ -x "$build/skyhost/skyhost" ]; then
    "$b/bench_telnet" 1000
    "$b/bench_web" 1000
    "$b/bench_ssh"
    if command -v node >/dev/null && [ -d "$build/web/node_modules" ]; then
        bench/bench_web_dots.sh "$build" 3
        bench/bench_web_load.sh "$build" 1
    fi
    "$b/bench_stdio_relay" 200
    "$b/bench_nodes" 64
    "$b/bench_serve" 200 100
    "$b/bench_serve" 200 0
    "$b/bench_serve" 400 100 200
    "$b/bench_serve" 400 100
    "$b/bench_serve" 400 100 0 200
    "$b/bench_hangup" 10
    "$b/bench_login" 10 20
    "$b/bench_signup"
    "$b/bench_kex"
    "$b/bench_crowd" --callers 200 --pairs 3
    "$b/bench_crowd" --callers 200 --pairs 3 --server-cpus 0,1 --driver-cpus 2-$(($(nproc) - 1))
    "$b/bench_crowd" --callers 1000 --pairs 3
    "$b/bench_backpressure" 3
    "$b/bench_tables" --benchmark_color=false
    "$b/bench_soak" 1
fi
