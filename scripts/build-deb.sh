#!/usr/bin/env bash
# Builds the Debian packages (skyraid and skyraid-dbgsym) from a copy of the
# source tree, so that the build leaves nothing in the tree, and runs
# lintian on them. Usage: scripts/build-deb.sh [--arch ARCH] [OUT_DIR]
# (default build-deb, or build-deb-ARCH); the .deb files, the .changes file
# and lintian.txt end up in OUT_DIR. ARCH is this machine's architecture
# (the default), or arm64 or armhf, cross-built with Debian's cross
# compilers (dpkg-buildpackage -a). Fails when lintian reports an error;
# warnings are listed in lintian.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(dpkg --print-architecture)
arch=$native
if [ "${1:-}" = "--arch" ]; then
    arch=${2:?usage: scripts/build-deb.sh [--arch ARCH] [OUT_DIR]}
    shift 2
fi
default_out=build-deb
[ "$arch" = "$native" ] || default_out=build-deb-$arch
out=$(realpath -m "${1:-$default_out}")
SKYRAID_DEB_DEPS=1 scripts/install-deps.sh
cross=()
if [ "$arch" != "$native" ]; then
    SKYRAID_CROSS_DEPS=1 scripts/install-deps.sh
    . scripts/cross-env.sh
    cross_setup "$arch" "$out/deps"
    # Every build dependency but libwebsockets-dev, which cross_setup has
    # unpacked, is installed for the target.
    unmet=$( (dpkg-checkbuilddeps -a "$arch" 2>&1 || true) | sed -n 's/.*Unmet build dependencies: //p')
    [ -z "$unmet" ] || [ "$unmet" = "libwebsockets-dev" ] ||
        { echo "unmet build dependencies for $arch: $unmet"; exit 1; }
    cross=(-a "$arch" -d)
fi
version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/skyraid-$version
mkdir -p "$src" "$out"
# Tracked and new files as they are in the work tree; no build folders.
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$src"
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -b -uc -us "${cross[@]}") \
    >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; echo "dpkg-buildpackage failed: $out/build.log"; exit 1; }
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
deb=$out/skyraid_${version}_$arch.deb
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb is not for $arch"; exit 1; }
# The door is a static PIE where the C library links one (no program
# interpreter), else a PIE that needs only the C library.
dpkg-deb -x "$deb" "$work/root"
door=$work/root/usr/bin/skyraid
readelf -h "$door" | grep -q 'Type: *DYN' || { echo "the door is not position-independent"; exit 1; }
if readelf -l "$door" | grep -q 'program interpreter'; then
    needed=$(readelf -d "$door" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort | xargs)
    case "$needed" in
        "libc.so.6" | "ld-linux-armhf.so.3 libc.so.6") door_kind="a PIE needing $needed" ;;
        *) echo "the door needs more than the C library: $needed"; exit 1 ;;
    esac
else
    door_kind="a static PIE"
fi
lintian --fail-on error --tag-display-limit 0 "$out"/*.changes >"$out/lintian.txt" 2>&1 ||
    { cat "$out/lintian.txt"; echo "lintian found errors"; exit 1; }
echo "built: $(cd "$out" && ls ./*.deb | tr '\n' ' ')(the door is $door_kind)"
echo "lintian: $(grep -c '^E:' "$out/lintian.txt" || true) errors, $(grep -c '^W:' "$out/lintian.txt" || true) warnings (see $out/lintian.txt)"
