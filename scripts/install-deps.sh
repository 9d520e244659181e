#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(g++ cmake make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libtelnet-dev libsodium-dev libsqlite3-dev libssh-dev libwebsockets-dev libev-dev
          fonts-dejavu-core faketime tmux telnet chromium openssh-client sshpass
          python3-prometheus-client)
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
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# The arm64 and armhf builds (scripts/build-deb.sh --arch, scripts/test-cross.sh):
# Debian's cross compilers, the libraries of both architectures beside this
# machine's, and qemu-user to run what they build. libwebsockets-dev cannot
# be installed for two architectures at once (its lws_config.h differs):
# only its libraries are, and scripts/cross-env.sh unpacks its headers.
cross_archs=(arm64 armhf)
if [ "${SKYRAID_CROSS_DEPS:-}" = "1" ]; then
    packages+=(crossbuild-essential-arm64 crossbuild-essential-armhf qemu-user-static binfmt-support
               dpkg-dev googletest)
    added=""
    for a in "${cross_archs[@]}"; do
        dpkg --print-foreign-architectures | grep -qx "$a" || { $sudo dpkg --add-architecture "$a"; added=1; }
        for p in pkgconf libstdc++6 libtelnet-dev libsodium-dev libsqlite3-dev libssh-dev libev-dev \
                 libwebsockets17 libwebsockets-evlib-ev libssl-dev libuv1-dev zlib1g-dev libcap-dev \
                 libfaketime; do
            packages+=("$p:$a")
        done
    done
    [ -n "$added" ] && $sudo apt-get update -qq
fi
native=$(dpkg --print-architecture)
missing=()
for p in "${packages[@]}"; do
    # A library installed for several architectures is named with its own.
    dpkg -s "$p" >/dev/null 2>&1 || dpkg -s "$p:$native" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
