#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI's set-up (.ci/run): the tests' packages, then the other platforms'
# toolchains and emulators and the packaging tools, run as root.
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh
packages=(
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
./apt-install.sh "${packages[@]}"
