#!/usr/bin/env bash
# cmake --install into a scratch prefix: the programs land there, the
# systemd units (the server, its nightly event's service and timer) name
# them there, the nightly event runs in the server's sandbox, and
# systemd-analyze (when installed) accepts the units. Usage:
# install_unit_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/skyhost.service
nightly=$prefix/lib/systemd/system/skyhost-nightly.service
timer=$prefix/lib/systemd/system/skyhost-nightly.timer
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
[ "$(grep '^ExecStart=' "$nightly")" = "ExecStart=$prefix/bin/skypack
ExecStart=$prefix/bin/skyhost scores /var/lib/skyraid" ] ||
    { echo "the nightly event does not run the installed programs:"; grep '^Exec' "$nightly"; exit 1; }
grep -qx 'WorkingDirectory=/var/lib/skyraid' "$nightly" || { echo "skypack runs elsewhere"; exit 1; }
grep -qx 'OnCalendar=\*-\*-\* 04:00:00' "$timer" || { echo "the timer is not daily"; exit 1; }
grep -qx 'Also=skyhost-nightly.timer' "$unit" || { echo "the timer is not enabled with the server"; exit 1; }
# The same user, umask and sandbox: every line from User= on but what
# each runs.
sandbox() { grep -E '^(User|Group|UMask|StateDirectory|[A-Z][A-Za-z]*=)' "$1" |
    grep -vE '^(Type|ExecStart|ExecStartPre|KillMode|KillSignal|TimeoutStopSec|Restart|Description|Documentation|After|WantedBy|Also|WorkingDirectory)='; }
diff <(sandbox "$unit") <(sandbox "$nightly") ||
    { echo "the nightly event's sandbox is not the server's"; exit 1; }
[ "$(sandbox "$unit" | wc -l)" -gt 30 ] || { echo "no sandbox found in $unit"; exit 1; }
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$unit" "$nightly" "$timer"
fi
echo "the units name $prefix/bin"
