#!/usr/bin/env bash
# The Debian package on this machine, as a sysop would use it: build it
# (lintian clean of errors), install it with dpkg, start `skyhost serve`
# exactly as the unit's ExecStart says and as the user skyraid (systemd
# need not be running), play one visit over telnet, see the SSH door offer
# the host key made on install, stop the server, run the nightly event as
# its unit does (the timer, the paths and the sandbox checked against the
# server's unit), upgrade (the keys stay),
# then remove and purge the package and check that nothing of it is left.
# Runs as root on a machine where the package is not installed (CI's fresh
# machine); it refuses to touch an installed skyraid or /var/lib/skyraid.
# Usage: scripts/test-deb.sh [OUT_DIR] (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-deb}
state=/var/lib/skyraid
unit=/lib/systemd/system/skyhost.service
nightly=/lib/systemd/system/skyhost-nightly.service
timer=/lib/systemd/system/skyhost-nightly.timer

fail() {
    echo "test-deb: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run as root (it installs and purges the package)"
if dpkg-query -W -f='${Status}' skyraid 2>/dev/null | grep -qv '^unknown\|not-installed'; then
    fail "skyraid is installed here; this test installs and purges it (dpkg -P skyraid first)"
fi
[ ! -e "$state" ] || fail "$state exists; this test would purge it"

scripts/build-deb.sh "$out"
deb=$(ls "$out"/skyraid_*.deb)
dbgsym=$(ls "$out"/skyraid-dbgsym_*.deb)
work=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    dpkg -P skyraid >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== install"
dpkg -i "$deb"
id skyraid >/dev/null || fail "no user skyraid"
[ "$(id -u skyraid)" -lt 1000 ] || fail "skyraid is not a system user"
[ "$(stat -c '%U:%G %a' "$state")" = "skyraid:skyraid 750" ] ||
    fail "$state is $(stat -c '%U:%G %a' "$state")"
for f in SR.sys INSTRUCT.TXT USERS; do
    [ "$(stat -c %U "$state/$f")" = skyraid ] || fail "$state/$f is not laid out as skyraid"
done
cmp "$state/SR.sys" /usr/share/skyraid/demo/SR.sys || fail "SR.sys is not the demo's"
for k in skyhost_host_ed25519_key skyhost_host_rsa_key; do
    [ "$(stat -c '%U %a' "$state/$k")" = "skyraid 600" ] ||
        fail "$state/$k is $(stat -c '%U %a' "$state/$k" 2>&1)"
done
host_key=$(ssh-keygen -lf "$state/skyhost_host_ed25519_key.pub" | cut -d' ' -f2)
for p in skyraid skypack skyhost; do
    readelf -S "/usr/bin/$p" >"$work/sections"
    ! grep -q '\.debug_info' "$work/sections" || fail "/usr/bin/$p is not stripped"
done
dpkg-deb -c "$dbgsym" >"$work/dbgsym"
grep -q '/usr/lib/debug/.build-id/.*\.debug$' "$work/dbgsym" || fail "no debug info in $dbgsym"
man -w skyhost >/dev/null 2>&1 || [ -f /usr/share/man/man1/skyhost.1.gz ] || fail "no man page"

echo "== the units"
systemd-analyze verify "$unit" "$nightly" "$timer"
systemd-analyze security --offline=true "$unit" | tail -n 1
[ "$(grep '^ExecStart=' "$nightly")" = "ExecStart=/usr/bin/skypack
ExecStart=/usr/bin/skyhost scores $state" ] || fail "the nightly event runs $(grep '^ExecStart=' "$nightly")"
grep -qx "WorkingDirectory=$state" "$nightly" || fail "skypack does not run in $state"
grep -qx 'Also=skyhost-nightly.timer' "$unit" || fail "the timer is not enabled with the server"
grep -qx 'WantedBy=timers.target' "$timer" || fail "the timer has no [Install] of its own"
# The same user, umask and sandbox as the server: every setting but what
# each runs and when.
sandbox() {
    grep -E '^[A-Z][A-Za-z]*=' "$1" | grep -vE '^(Type|ExecStart|ExecStartPre|KillMode|KillSignal|TimeoutStopSec|Restart|Description|Documentation|After|WantedBy|Also|WorkingDirectory)='
}
diff <(sandbox "$unit") <(sandbox "$nightly") || fail "the nightly event's sandbox is not the server's"
[ "$(sandbox "$unit" | wc -l)" -gt 30 ] || fail "no sandbox found in $unit"

echo "== serve, as the unit starts it"
pre=$(sed -n 's/^ExecStartPre=//p' "$unit")
start=$(sed -n 's/^ExecStart=//p' "$unit")
umask_value=$(sed -n 's/^UMask=//p' "$unit")
port=$(sed -n 's/.*--listen [^ ]*:\([0-9]*\).*/\1/p' <<<"$start")
ssh_port=$(sed -n 's/.*--ssh [^ ]*:\([0-9]*\).*/\1/p' <<<"$start")
as_skyraid=(setpriv --reuid=skyraid --regid=skyraid --init-groups --no-new-privs --)
(cd / && umask "$umask_value" && "${as_skyraid[@]}" $pre >/dev/null)
(cd / && umask "$umask_value" && exec "${as_skyraid[@]}" $start) 2>"$work/serve.log" &
server=$!
for _ in $(seq 100); do
    grep -q "listening on" "$work/serve.log" && break
    sleep 0.1
done
grep -q "listening on" "$work/serve.log" || { cat "$work/serve.log"; fail "the server did not start"; }
for _ in $(seq 100); do
    grep -q "SSH on" "$work/serve.log" && break
    sleep 0.1
done
offered=$(ssh-keyscan -t ed25519 -p "$ssh_port" 127.0.0.1 2>/dev/null | ssh-keygen -lf - | cut -d' ' -f2)
[ "$offered" = "$host_key" ] || { cat "$work/serve.log"; fail "SSH offers ${offered:-nothing}, not $host_key"; }
python3 scripts/telnet-visit.py 127.0.0.1 "$port" Tester tester-password ||
    { cat "$work/serve.log"; fail "the visit failed"; }
[ "$(stat -c %U "$state/USERS/00000001.ACC")" = skyraid ] || fail "no pilot file owned by skyraid"
list=$("${as_skyraid[@]}" skyhost users "$state" list)
echo "$list"
grep -q '^1 .*Tester .*utf8' <<<"$list" || fail "Tester is not in the user list"
grep -q 'never' <<<"$list" && fail "the visit's login is not in the user list"
kill -TERM "$server"
wait "$server" || fail "the server did not exit 0 on SIGTERM"
server=""
[ -z "$(pgrep -u skyraid || true)" ] || fail "processes of skyraid are left: $(pgrep -a -u skyraid)"
tail -n 3 "$work/serve.log"

echo "== the nightly event, as its unit runs it"
(cd "$(sed -n 's/^WorkingDirectory=//p' "$nightly")" && umask "$umask_value" &&
    sed -n 's/^ExecStart=//p' "$nightly" | while read -r command; do
        "${as_skyraid[@]}" $command || exit 1
    done) >"$work/nightly.log" 2>&1 || { cat "$work/nightly.log"; fail "the nightly event failed"; }
grep -q 'Packing skyraid user bases' "$work/nightly.log" || { cat "$work/nightly.log"; fail "skypack did not run"; }
for f in SCORES.ANS SCORES.ASC; do
    [ "$(stat -c %U "$state/$f")" = skyraid ] || fail "$state/$f is not written as skyraid"
done
grep -q 'Tester' "$state/SCORES.ASC" || fail "the bulletin has not the visit's pilot"
[ -f "$state/USERS/00000001.ACC" ] || fail "the nightly pack took a pilot of today"

echo "== the web page, from the installed files"
grep -q '^#ExecStart=.* --web ' "$unit" || fail "the unit has no commented --web line"
(cd / && exec "${as_skyraid[@]}" $start --web 127.0.0.1:0) 2>"$work/web.log" &
server=$!
for _ in $(seq 100); do
    grep -q "listening on" "$work/web.log" && break
    sleep 0.1
done
web=$(sed -n 's|.*web page on \(http://[^ ]*/\) from .*|\1|p' "$work/web.log")
[ -n "$web" ] || { cat "$work/web.log"; fail "the web page is not served"; }
# The page, every file it names (under the names with their hashes, compressed
# when asked), the browsers' icon and the scoreboard.
python3 - "$web" <<'PY' || fail "the web page's files are not served"
import gzip, re, sys, urllib.request
web = sys.argv[1]
def get(path, encoding="identity"):
    request = urllib.request.Request(web + path, headers={"Accept-Encoding": encoding})
    with urllib.request.urlopen(request, timeout=5) as r:
        return r.headers.get("Content-Encoding", ""), r.read()
_, index = get("")
names = re.findall(r'(?:src|href)="([^"]+)"', index.decode())
assert any(re.fullmatch(r"xterm\.[0-9a-f]{10}\.js", n) for n in names), names
for name in names + ["favicon.ico", "scores", "scores.json"]:
    get(name)
encoding, body = get([n for n in names if n.endswith(".js")][0], "gzip")
assert encoding == "gzip" and gzip.decompress(body), encoding
PY
kill -TERM "$server"
wait "$server" || fail "the web server did not exit 0 on SIGTERM"
server=""

echo "== upgrade (the same version again): the sysop's settings and pilots stay"
sed -i '3s/.*/7/' "$state/SR.sys"
rm "$state/INSTRUCT.TXT"
dpkg -i "$deb" >/dev/null
[ "$(sed -n 3p "$state/SR.sys")" = 7 ] || fail "the upgrade changed SR.sys"
[ ! -e "$state/INSTRUCT.TXT" ] || fail "the upgrade laid out INSTRUCT.TXT again"
[ -f "$state/USERS/00000001.ACC" ] || fail "the upgrade lost the pilot"
[ "$(ssh-keygen -lf "$state/skyhost_host_ed25519_key.pub" | cut -d' ' -f2)" = "$host_key" ] ||
    fail "the upgrade changed the SSH host key"

echo "== remove"
files=$(dpkg -L skyraid | grep -v '^/\.$')
dpkg -r skyraid
for f in /usr/bin/skyhost /usr/bin/skyraid /usr/bin/skypack "$unit" "$nightly" "$timer"; do
    [ ! -e "$f" ] || fail "$f is left after remove"
done
[ -f "$state/USERS/00000001.ACC" ] || fail "remove took the game directory"

echo "== purge"
dpkg -P skyraid
[ ! -e "$state" ] || fail "$state is left after purge"
left=""
for f in $files /usr/share/skyraid /usr/share/doc/skyraid; do
    case "$f" in
        */skyraid | */skyraid/*) [ -e "$f" ] && left="$left $f" ;;
        *) [ -e "$f" ] && [ ! -d "$f" ] && left="$left $f" ;;
    esac
done
[ -z "$left" ] || fail "left after purge:$left"
dpkg-query -W skyraid >/dev/null 2>&1 && fail "dpkg still knows skyraid"
echo "test-deb: the package installs, serves one visit as skyraid, and removes cleanly"
