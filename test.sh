#!/usr/bin/env bash
# Builds everything and runs every test. Usage: ./test.sh [build-dir] [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
