#!/usr/bin/env bash
# The count's dot spacing as the browser page times it (the browser test's
# measure, with the 3 % target held): RUNS runs of three exchanges each in
# Debian's Chromium, each run's median printed beside the target.
# Usage: bench/bench_web_dots.sh [BUILD_DIR [RUNS]]   (default build, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-3}
export NODE_PATH="$build/web/node_modules" SKYHOST="$build/skyhost/skyhost"
export SKYRAID="$build/apps/skyraid" SKYRAID_BROWSER_OUT="$build" SKYRAID_DOTS_TARGET=1
for ((i = 1; i <= runs; i++)); do
    if out=$(node --test --test-name-pattern="dots arrive" tests/browser/web_visit.test.js 2>&1); then
        status=met
    else
        status=missed
    fi
    echo "web dots run $i: $(grep -o 'median dot spacing [^,]*' <<<"$out" | head -1) ($status)"
done
