# SPDX-License-Identifier: MIT
# Linux aarch64 with Debian's cross compiler (g++-aarch64-linux-gnu); programs run
# under qemu-user (qemu-aarch64), which finds the target's C library in its sysroot:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(brevak_triple aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
