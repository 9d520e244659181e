#!/usr/bin/env bash
# What the web page costs on the wire, as Debian's Chromium counts it (the
# sum of every response's encodedDataLength, headers and the body as sent,
# up to the greeting): a first visit with an empty cache, and a second
# visit of the same browser. The browser test's measure, with both targets
# held (150 kB and 10 kB); RUNS runs, each printed with its verdicts and
# the responses it counted.
# Usage: bench/bench_web_load.sh [BUILD_DIR [RUNS]]   (default build, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-3}
export NODE_PATH="$build/web/node_modules" SKYHOST="$build/skyhost/skyhost"
export SKYRAID="$build/apps/skyraid" SKYRAID_BROWSER_OUT="$build"
for ((i = 1; i <= runs; i++)); do
    status=0
    out=$(node --test --test-name-pattern="a first visit costs" tests/browser/web_page.test.js 2>&1) ||
        status=$?
    grep -o -E '(first|second) visit [0-9.]+ kB.*' <<<"$out" | sed "s/^/web load run $i: /"
    [ "$status" -eq 0 ] || echo "web load run $i: the test failed (exit $status)"
done
