#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build, the tests, CI and the benchmarks use on a fresh
# Debian machine (run as root), and nothing else. Packages already present
# are left alone. Each group names who needs it.
set -euo pipefail

packages=(
  # CMakeLists.txt, every script: the build itself (objdump, nm, readelf)
  cmake g++ binutils
  # tests/ (BREVAK_BUILD_TESTS; scripts/cross-test.sh builds it for the
  # target from the sources this package ships)
  libgtest-dev
  # tools/brevak-pcm/ (BREVAK_BUILD_TOOLS), debian/ (its build dependencies)
  libcli11-dev libsndfile1-dev libsoxr-dev libebur128-dev nlohmann-json3-dev pkg-config
  # tests/cli/, tests/oracle/ (time: the peak memory of the tool alone;
  # jsonschema: the --json reports against their schema)
  python3 time python3-jsonschema
  # tests/oracle/ (real decoders as oracles), bench/cli_bench.sh, tests/cli/ (test inputs)
  ffmpeg sox hyperfine
  # tests/cli/ (DVD authoring: mplex and dvdauthor)
  mjpegtools dvdauthor
  # bench/ (BREVAK_BUILD_BENCH), bench/callgrind
  libbenchmark-dev valgrind
  # scripts/abi-check.sh
  abigail-tools
  # scripts/test.sh --sanitize, scripts/fuzz.sh, scripts/build-matrix.sh
  clang libclang-rt-dev
  # scripts/cross-test.sh windows-x86_64 | windows-i686 (32-bit wine from the i386 architecture)
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine32:i386
  # scripts/cross-test.sh i386 (g++ -m32; the unversioned g++-multilib conflicts
  # with the cross compilers below)
  g++-12-multilib
  # scripts/cross-test.sh aarch64 | s390x
  g++-aarch64-linux-gnu libc6-dev-arm64-cross g++-s390x-linux-gnu libc6-dev-s390x-cross qemu-user
  # scripts/deb-test.sh
  debhelper dpkg-dev lintian
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == *"install ok installed"* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  # A machine still finishing its own installs holds the lock for a while.
  lock=(-o DPkg::Lock::Timeout=600)
  if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get "${lock[@]}" update -q
  apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
