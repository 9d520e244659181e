#!/usr/bin/env bash
# Builds the game and plays it in this terminal on a demo game directory
# (./demo-game, laid out from demo/ on the first run). The build's output
# goes to build/build.log and is shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
. scripts/quiet.sh
echo "Building skyraid, skypack and skyhost (output in build/build.log)..."
rm -f build/build.log
quietly build/build.log cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly build/build.log cmake --build build -j"$(nproc)" --target skyraid skypack skyhost
if [ ! -d demo-game ]; then
    cp -r demo demo-game
    mkdir -p demo-game/USERS
fi
exec build/skyhost/skyhost play "$PWD/demo-game" "$@"
