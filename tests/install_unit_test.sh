#!/usr/bin/env bash
# cmake --install into a scratch prefix: the programs land there, the
# systemd unit names them there, and systemd-analyze (when installed)
# accepts the unit. Usage: install_unit_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/skyhost.service
for program in skyhost skyraid skypack; do
    test -x "$prefix/bin/$program" || { echo "missing $prefix/bin/$program"; exit 1; }
done
if [ -d "$build/web/page" ]; then  # a build with npm has the web page
    for f in index.html skyraid.js skyraid.css xterm.js xterm.css; do
        test -f "$prefix/share/skyraid/web/$f" || { echo "missing share/skyraid/web/$f"; exit 1; }
    done
fi
grep -q "^ExecStart=$prefix/bin/skyhost serve /var/lib/skyraid .*--door $prefix/bin/skyraid$" "$unit" ||
    { echo "the unit does not name the installed programs:"; grep '^Exec' "$unit"; exit 1; }
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$unit"
fi
echo "the unit names $prefix/bin"
