# SPDX-License-Identifier: MIT
# Shared by the cross Linux toolchain files, which set brevak_triple.
set(CMAKE_C_COMPILER ${brevak_triple}-gcc)
set(CMAKE_CXX_COMPILER ${brevak_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${brevak_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages built for the target (GoogleTest) live outside the sysroot.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(BREVAK_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR} NO_CMAKE_FIND_ROOT_PATH)
if(BREVAK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BREVAK_QEMU} -L /usr/${brevak_triple})
endif()
