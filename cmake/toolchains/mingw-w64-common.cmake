# SPDX-License-Identifier: MIT
# Shared by the mingw-w64 toolchain files, which set brevak_triple. The
# posix thread model is the one Debian's libstdc++ for mingw supports
# fully; its winpthread is linked statically by the project.
set(CMAKE_C_COMPILER ${brevak_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${brevak_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${brevak_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${brevak_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Test programs run under wine: Debian's wine64 for 64-bit programs, the
# loader of wine32:i386 for 32-bit ones.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(BREVAK_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
else()
  find_program(BREVAK_WINE NAMES wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
endif()
if(BREVAK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BREVAK_WINE})
endif()
