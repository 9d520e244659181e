#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(g++ cmake make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libtelnet-dev libsodium-dev libsqlite3-dev libssh-dev libwebsockets-dev libev-dev
          fonts-dejavu-core faketime tmux telnet chromium openssh-client sshpass)
# The web page's build (web/build_page.py) cuts the font down to WOFF2 and
# compresses the page's files.
packages+=(python3 python3-fonttools python3-brotli)
# npm fetches the web page's xterm.js and the browser tests' driver; a
# machine with Node.js from elsewhere has its own npm.
command -v npm >/dev/null 2>&1 || packages+=(npm)
# The Debian package's build and test (scripts/test-deb.sh).
if [ "${SKYRAID_DEB_DEPS:-}" = "1" ]; then
    packages+=(debhelper dpkg-dev lintian python3 man-db systemd binutils procps)
fi
# The fuzzers build with clang and its libFuzzer runtime.
if [ "${SKYRAID_FUZZ_DEPS:-}" = "1" ]; then
    packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
