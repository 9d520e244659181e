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
if [ -d "$build/web/page" ]; then  # a build with the page's tools has the web page
    web=$prefix/share/skyraid/web
    test -f "$web/page.files" || { echo "missing share/skyraid/web/page.files"; exit 1; }
    # Every file of the page under the name it is served as, and the licences.
    files=$(cut -f2 "$web/page.files")
    [ "$(wc -l <<<"$files")" -ge 11 ] || { echo "page.files lists too few files"; exit 1; }
    for f in $files DejaVuSansMono.LICENSE xterm.LICENSE; do
        test -f "$web/$f" || { echo "missing share/skyraid/web/$f"; exit 1; }
    done
    grep -q "xterm\.[0-9a-f]*\.js.br" <<<"$(ls "$web")" || { echo "no compressed xterm.js"; exit 1; }
fi
grep -q "^ExecStart=$prefix/bin/skyhost serve /var/lib/skyraid .*--door $prefix/bin/skyraid$" "$unit" ||
    { echo "the unit does not name the installed programs:"; grep '^Exec' "$unit"; exit 1; }
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$unit"
fi
echo "the unit names $prefix/bin"
