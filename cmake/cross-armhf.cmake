# Cross-building for armhf (32-bit ARM, hard float) with Debian's cross
# compiler and the armhf libraries installed beside this machine's
# (SKYRAID_CROSS_DEPS=1 scripts/install-deps.sh; scripts/test-cross.sh uses
# this file). What it builds runs here under qemu-user, the tests' emulator.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/cross-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config of the target")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static CACHE FILEPATH
  "runs the target's programs here")
