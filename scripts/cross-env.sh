# Sourced by scripts/build-deb.sh and scripts/test-cross.sh: what a build
# for another Debian architecture needs on this machine.
#   cross_setup ARCH DIR   sets cross_arch, cross_triplet, cross_qemu and
#                          cross_toolchain, unpacks libwebsockets-dev of ARCH
#                          under DIR and points PKG_CONFIG_PATH at it
#   cross_binfmt           makes sure the kernel runs ARCH's programs
#                          through qemu-user (binfmt_misc)
# The packages come from scripts/install-deps.sh with SKYRAID_CROSS_DEPS=1.

cross_fail() {
    echo "cross: $*" >&2
    exit 1
}

cross_setup() {
    cross_arch=$1
    case "$cross_arch" in
        arm64) cross_triplet=aarch64-linux-gnu cross_qemu=qemu-aarch64 ;;
        armhf) cross_triplet=arm-linux-gnueabihf cross_qemu=qemu-arm ;;
        *) cross_fail "unknown architecture $cross_arch (arm64 or armhf)" ;;
    esac
    cross_toolchain=$(realpath cmake/cross-$cross_arch.cmake)
    cross_lws "$2"
}

# libwebsockets-dev of another architecture cannot be installed beside this
# machine's (the two lws_config.h differ in the library folder they name),
# so its headers and pkg-config file are unpacked from the package of the
# version installed, libwebsockets.so pointing at the installed library.
cross_lws() {
    local dir version lib pc
    dir=$(realpath -m "$1/libwebsockets-dev")
    version=$(dpkg-query -W -f='${Version}' "libwebsockets17:$cross_arch" 2>/dev/null) ||
        cross_fail "libwebsockets17:$cross_arch is not installed (SKYRAID_CROSS_DEPS=1 scripts/install-deps.sh)"
    lib=$dir/usr/lib/$cross_triplet
    pc=$lib/pkgconfig/libwebsockets.pc
    if [ "$(cat "$dir/version" 2>/dev/null)" != "$version" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        # As root apt would download as its own user, who cannot write here.
        local as_root=()
        [ "$(id -u)" -eq 0 ] && as_root=(-o APT::Sandbox::User=root)
        (cd "$dir" && apt-get download -qq "${as_root[@]}" "libwebsockets-dev:$cross_arch=$version") ||
            cross_fail "cannot download libwebsockets-dev:$cross_arch $version"
        dpkg-deb -x "$dir"/libwebsockets-dev_*.deb "$dir"
        rm -rf "$dir/usr/share" "$dir"/*.deb
        ln -sf "/usr/lib/$cross_triplet/libwebsockets.so.17" "$lib/libwebsockets.so"
        sed -i "s|^prefix=.*|prefix=\"$dir/usr\"|" "$pc"
        echo "$version" >"$dir/version"
    fi
    export PKG_CONFIG_PATH=$lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
}

# The tests start programs (skyhost, the door) that the kernel runs only
# when binfmt_misc hands them to qemu-user: as root, the file system is
# mounted and qemu-user-static's handler enabled when they are not.
cross_binfmt() {
    local handler=/proc/sys/fs/binfmt_misc/$cross_qemu
    if [ ! -e /proc/sys/fs/binfmt_misc/status ] && [ "$(id -u)" -eq 0 ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    fi
    if ! grep -qx enabled "$handler" 2>/dev/null && [ "$(id -u)" -eq 0 ]; then
        update-binfmts --enable "$cross_qemu" >/dev/null 2>&1 ||
            update-binfmts --import "$cross_qemu" >/dev/null
    fi
    grep -qx enabled "$handler" 2>/dev/null ||
        cross_fail "the kernel does not run $cross_arch programs through $cross_qemu (binfmt_misc; as root this script sets it up)"
}
