# SPDX-License-Identifier: MIT
# Linux i386 with g++ 12 in 32-bit mode (Debian's g++-12-multilib). The
# programs run natively: an x86-64 kernel runs 32-bit code, and the 32-bit
# C library comes with the multilib packages.
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-i386.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc-12)
set(CMAKE_CXX_COMPILER g++-12)
# The kernel's asm/ headers serve both widths; Debian links them for -m32
# in gcc-multilib, which conflicts with the cross compilers CI installs, so
# the build makes that link of its own.
set(brevak_m32 -m32)
if(NOT EXISTS /usr/include/asm AND EXISTS /usr/include/x86_64-linux-gnu/asm)
  set(brevak_asm_dir ${CMAKE_BINARY_DIR}/m32-include)
  if(NOT EXISTS ${brevak_asm_dir}/asm)
    file(MAKE_DIRECTORY ${brevak_asm_dir})
    file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm ${brevak_asm_dir}/asm SYMBOLIC)
  endif()
  string(APPEND brevak_m32 " -isystem ${brevak_asm_dir}")
endif()
set(CMAKE_C_FLAGS_INIT ${brevak_m32})
set(CMAKE_CXX_FLAGS_INIT ${brevak_m32})
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Packages built for the target (GoogleTest) come from outside the system paths.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Nothing stands between the build and its programs.
set(BREVAK_RUNS_NATIVELY ON)
