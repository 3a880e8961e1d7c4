# SPDX-License-Identifier: MIT
# Linux s390x with Debian's cross compiler (g++-s390x-linux-gnu); programs run
# under qemu-user (qemu-s390x), which finds the target's C library in its sysroot:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-s390x.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(brevak_triple s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
