#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the library and its tests for another platform and runs them
# there under an emulator, with warnings as errors, in build-<target>/:
#   scripts/cross-test.sh windows-x86_64   brevak_pcm.dll; PE tables; C hosts under wine
#   scripts/cross-test.sh windows-i686     the same, under 32-bit wine
#   scripts/cross-test.sh aarch64          GoogleTest suite and C hosts under qemu-aarch64
#   scripts/cross-test.sh s390x            the same under qemu-s390x (big-endian)
#   scripts/cross-test.sh i386             the same with g++ -m32, run natively
# The consumer, ABI and command-line tests need the build machine and run in
# the native build only (scripts/test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/cross-test.sh windows-x86_64|windows-i686|aarch64|s390x|i386}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build=$root/build-$target
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVAK_WERROR=ON -DBREVAK_BUILD_TESTS=ON
      -DBREVAK_BUILD_TOOLS=OFF -DBREVAK_BUILD_BENCH=OFF)

case "$target" in
  windows-x86_64 | windows-i686)
    toolchain=$root/cmake/toolchains/mingw-w64-${target#windows-}.cmake ;;
  aarch64 | s390x | i386)
    toolchain=$root/cmake/toolchains/linux-$target.cmake
    # GoogleTest for the target, from the sources Debian's libgtest-dev ships.
    gtest_src=${GTEST_SOURCE_DIR:-/usr/src/googletest}
    if [[ ! -f "$build/googletest/lib/cmake/GTest/GTestConfig.cmake" ]]; then
      cmake -S "$gtest_src" -B "$build/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
            -DCMAKE_INSTALL_PREFIX="$build/googletest" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
      cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
      cmake --install "$build/googletest-build" >/dev/null
    fi
    args+=(-DGTest_DIR="$build/googletest/lib/cmake/GTest") ;;
  *)
    echo "cross test: unknown target '$target'" >&2
    exit 2 ;;
esac

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

if [[ "$target" == windows-* ]]; then
  # A wine prefix of the build's own, made before the tests start.
  export WINEPREFIX=$build/wine WINEDEBUG=-all
  wine=$(sed -n 's/^BREVAK_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
  [[ -n "$wine" && -x "$wine" ]] || { echo "cross test: wine missing (scripts/install-deps.sh)" >&2; exit 1; }
  [[ -f "$WINEPREFIX/system.reg" ]] || "$wine" wineboot --init >/dev/null 2>&1
fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
