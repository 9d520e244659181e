#!/usr/bin/env bash
# Builds the Debian packages (skyraid and skyraid-dbgsym) from a copy of the
# source tree, so that the build leaves nothing in the tree, and runs
# lintian on them. Usage: scripts/build-deb.sh [OUT_DIR] (default build-deb);
# the .deb files, the .changes file and lintian.txt end up in OUT_DIR.
# Fails when lintian reports an error; warnings are listed in lintian.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
SKYRAID_DEB_DEPS=1 scripts/install-deps.sh
out=$(realpath -m "${1:-build-deb}")
version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/skyraid-$version
mkdir -p "$src" "$out"
# Tracked and new files as they are in the work tree; no build folders.
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$src"
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -b -uc -us) \
    >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; echo "dpkg-buildpackage failed: $out/build.log"; exit 1; }
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
lintian --fail-on error --tag-display-limit 0 "$out"/*.changes >"$out/lintian.txt" 2>&1 ||
    { cat "$out/lintian.txt"; echo "lintian found errors"; exit 1; }
echo "built: $(cd "$out" && ls ./*.deb | tr '\n' ' ')"
echo "lintian: $(grep -c '^E:' "$out/lintian.txt" || true) errors, $(grep -c '^W:' "$out/lintian.txt" || true) warnings (see $out/lintian.txt)"
