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
source "$root/scripts/installed-hosts.sh"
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

# The hosts, with the packaged .pc moved into the scratch root.
pc() { PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig \
       pkg-config --define-variable=prefix="$scratch/usr" "$@"; }
consumer_hosts "$out/consumer" "$scratch/usr" "$lib" ON

# The packaged tool: no RUNPATH, and it loads the library of its own root.
tool=$scratch/usr/bin/brevak-pcm
if readelf -d "$tool" | grep -qE 'RPATH|RUNPATH'; then fail "usr/bin/brevak-pcm carries an RPATH"; fi
installed_tool "$tool" "$lib" "$out/consumer"
echo "deb test: passed (${debs[*]##*/}: lintian clean; scratch-root hosts and tool)"
