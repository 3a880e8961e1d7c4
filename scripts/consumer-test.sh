#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the library from a build directory into a temporary prefix and
# uses it as an integrator would: a C99 host built with CMake's
# find_package and with pkg-config, and a host that loads it with dlopen.
#   scripts/consumer-test.sh [BUILD_DIR]   (default: build/, built if needed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
source "$root/scripts/installed-hosts.sh"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DBREVAK_BUILD_TESTS=OFF
fi
cmake --build "$build" -j 4

# The version and the warning setting of the build under test.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
werror=$(cache_value BREVAK_WERROR)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"

fail() { echo "consumer test: FAILED: $*" >&2; exit 1; }

# What was installed, and what must not have been.
lib=$(find "$prefix" -name 'libbrevak_pcm.so.1' -print -quit)
[[ -n "$lib" ]] || fail "no libbrevak_pcm.so.1 under the prefix"
libdir=$(dirname "$lib")
[[ -L "$lib" && $(readlink "$lib") == "libbrevak_pcm.so.$version" ]] \
  || fail "libbrevak_pcm.so.1 is not a link to libbrevak_pcm.so.$version"
[[ -f "$libdir/libbrevak_pcm.so.$version" && -L "$libdir/libbrevak_pcm.so" ]] \
  || fail "the versioned library or its development link is missing"
soname=$(objdump -p "$libdir/libbrevak_pcm.so.$version" | awk '$1 == "SONAME" {print $2}')
[[ "$soname" == libbrevak_pcm.so.1 ]] || fail "SONAME is '$soname'"
[[ -f "$prefix/include/brevak_pcm.h" && -f "$prefix/include/brevak_pcm_version.h" ]] \
  || fail "headers not installed"
for f in brevak_pcmConfig.cmake brevak_pcmConfigVersion.cmake brevak_pcmTargets.cmake; do
  [[ -f "$libdir/cmake/brevak_pcm/$f" ]] || fail "$f not installed"
done
[[ -f "$libdir/pkgconfig/brevak-pcm.pc" ]] || fail "brevak-pcm.pc not installed"
if [[ -n "$(find "$prefix" -name '*brevak_pcm_core*')" ]]; then fail "the static core was installed"; fi
if grep -rq brevak_warnings "$libdir/cmake"; then fail "the package refers to brevak_warnings"; fi

# The hosts an integrator writes, against the installed files.
pc() { PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config "$@"; }
consumer_hosts "$tmp" "$prefix" "$lib" "$werror"

# The installed command-line host loads the installed library by itself:
# no LD_LIBRARY_PATH, and not the copy in the build tree.
cli=$prefix/bin/brevak-pcm
if [[ $(cache_value BREVAK_BUILD_TOOLS) != ON ]]; then
  echo "consumer test: passed (CMake, pkg-config, dlopen; the build has no brevak-pcm)"
  exit 0
fi
[[ -x "$cli" ]] || fail "bin/brevak-pcm not installed"
installed_tool "$cli" "$lib" "$tmp"

echo "consumer test: passed (CMake, pkg-config, dlopen, installed brevak-pcm)"
