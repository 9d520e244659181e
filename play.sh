#!/usr/bin/env bash
# Builds the game and plays it in this terminal on a demo game directory
# (./demo-game, laid out from demo/ on the first run).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target skyraid skypack skyhost
if [ ! -d demo-game ]; then
    cp -r demo demo-game
    mkdir -p demo-game/USERS
fi
exec build/skyhost/skyhost play "$PWD/demo-game" "$@"
