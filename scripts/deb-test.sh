#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from a copy of the tree, checks them with
# lintian (no error, no warning), unpacks them into a scratch root and uses
# them there as an integrator would: C hosts built with pkg-config and with
# CMake against the packaged files, a host that loads the library with
# dlopen, and the packaged tool, which must find the packaged library by
# itself. All in build-deb/; the .deb files end up there.
#   scripts/deb-test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-deb
version=$(sed -n 's/^project(brevak_pcm VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
debversion=$(head -n 1 "$root/debian/changelog" | sed -n 's/^[^ ]* (\([^)]*\)).*/\1/p')
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
fail() { echo "deb test: FAILED: $*" >&2; exit 1; }
"$root/scripts/version-check.sh" "$version" >/dev/null

# dpkg-buildpackage writes beside the source tree: build a copy inside out/.
rm -rf "$out"
src=$out/brevak-pcm-$version
mkdir -p "$src"
(cd "$root" && git ls-files --cached --others --exclude-standard -z \
   | xargs -0 cp --parents -t "$src" 2>/dev/null) \
  || (cd "$root" && tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src")
(cd "$src" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 \
  || { tail -40 "$out/build.log"; fail "dpkg-buildpackage"; }

debs=()
for p in libbrevak-pcm1 libbrevak-pcm-dev brevak-pcm; do
  f=$out/${p}_${debversion}_$arch.deb
  [[ -f "$f" ]] || fail "no $(basename "$f")"
  debs+=("$f")
done
lintian --fail-on error,warning --display-info "${debs[@]}" | tee "$out/lintian.log" \
  || fail "lintian (log: $out/lintian.log)"

# The dependency that dpkg-shlibdeps cannot see.
depends=$(dpkg-deb -f "$out/brevak-pcm_${debversion}_$arch.deb" Depends)
[[ "$depends" == *"libbrevak-pcm1 (= $debversion)"* ]] || fail "brevak-pcm depends on: $depends"

scratch=$out/root
for f in "${debs[@]}"; do dpkg-deb -x "$f" "$scratch"; done
libdir=$scratch/usr/lib/$multiarch
lib=$libdir/libbrevak_pcm.so.1
[[ -f "$lib" ]] || fail "no usr/lib/$multiarch/libbrevak_pcm.so.1 in the packages"
[[ $(readlink "$libdir/libbrevak_pcm.so") == libbrevak_pcm.so.1 ]] \
  || fail "the development link does not point at the SONAME"
tmp=$out/consumer
mkdir -p "$tmp"
cflags=(-std=c99 -Wall -Wextra -pedantic -Werror "-DBREVAK_EXPECT_VERSION=\"$version\"")

# pkg-config, with the packaged .pc moved into the scratch root.
pc() { PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig \
       pkg-config --define-variable=prefix="$scratch/usr" "$@"; }
[[ $(pc --modversion brevak-pcm) == "$version" ]] || fail "pkg-config --modversion brevak-pcm"
read -r -a pc_flags <<<"$(pc --cflags --libs brevak-pcm)"
cc "${cflags[@]}" -o "$tmp/pc_host" "$root/tests/consumer/linked_host.c" \
   "$root/tests/consumer/consumer.c" "${pc_flags[@]}" || fail "building the pkg-config host"
LD_LIBRARY_PATH=$libdir "$tmp/pc_host" || fail "the pkg-config host"

# CMake's find_package, from the packaged CMake files.
cmake -S "$root/tests/consumer" -B "$tmp/cmake-host" -DCMAKE_PREFIX_PATH="$scratch/usr" \
      -DBREVAK_WERROR=ON -DBREVAK_EXPECT_VERSION="$version" >"$tmp/cmake.log" 2>&1 \
  || { cat "$tmp/cmake.log"; fail "configuring the CMake host"; }
cmake --build "$tmp/cmake-host" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "building the CMake host"; }
LD_LIBRARY_PATH=$libdir "$tmp/cmake-host/linked_host" || fail "the CMake host"

# dlopen, the header alone.
read -r -a pc_cflags <<<"$(pc --cflags brevak-pcm)"
cc "${cflags[@]}" -o "$tmp/dlopen_host" "$root/tests/consumer/dlopen_host.c" \
   "$root/tests/consumer/consumer.c" "${pc_cflags[@]}" -ldl || fail "building the dlopen host"
"$tmp/dlopen_host" "$lib" || fail "the dlopen host"

# The packaged tool: no RUNPATH, and it loads the library of its own root.
tool=$scratch/usr/bin/brevak-pcm
if readelf -d "$tool" | grep -qE 'RPATH|RUNPATH'; then fail "usr/bin/brevak-pcm carries an RPATH"; fi
[[ $("$tool" --version) == "brevak-pcm $version" ]] || fail "brevak-pcm --version"
env -u LD_LIBRARY_PATH LD_DEBUG=files "$tool" check >"$tmp/tool.out" 2>"$tmp/tool.log" \
  || { cat "$tmp/tool.out" "$tmp/tool.log"; fail "usr/bin/brevak-pcm check"; }
loaded=$(awk '/libbrevak_pcm\.so.*dynamically loaded/ {sub(/^file=/, "", $2); print $2; exit}' \
         "$tmp/tool.log")
[[ -n "$loaded" && $(realpath "$loaded") == $(realpath "$lib") ]] \
  || fail "usr/bin/brevak-pcm loaded '${loaded:-nothing}', not the packaged library"
echo "deb test: passed (${debs[*]##*/}: lintian clean; scratch-root hosts and tool)"
