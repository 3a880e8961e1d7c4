# SPDX-License-Identifier: MIT
# Installation for integrators: the shared library, its header, a CMake
# package (find_package(brevak_pcm), target brevak_pcm::brevak_pcm) and a
# pkg-config file (brevak-pcm). The static core and the warning flags are
# for this build only and are never installed.
include(CMakePackageConfigHelpers)

set(BREVAK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brevak_pcm
    CACHE STRING "Where the CMake package files go, below the prefix")

install(TARGETS brevak_pcm EXPORT brevak_pcmTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/brevak_pcm.h
              ${PROJECT_BINARY_DIR}/include/brevak_pcm_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT brevak_pcmTargets NAMESPACE brevak_pcm::
  DESTINATION ${BREVAK_CMAKE_DIR} COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/brevak_pcmConfig.cmake.in
  ${PROJECT_BINARY_DIR}/brevak_pcmConfig.cmake
  INSTALL_DESTINATION ${BREVAK_CMAKE_DIR})
# A new major version is a new ABI: only the same major version matches.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/brevak_pcmConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/brevak_pcmConfig.cmake
  ${PROJECT_BINARY_DIR}/brevak_pcmConfigVersion.cmake
  DESTINATION ${BREVAK_CMAKE_DIR} COMPONENT development)

# The .pc file names absolute directories, and the prefix is only known at
# install time (cmake --install --prefix), so it is filled in then. A
# relative directory is written below ${prefix}, an absolute one as is.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(BREVAK_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(BREVAK_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(BREVAK_PC_PREFIX "@BREVAK_PC_PREFIX@")  # left for the install step
configure_file(${CMAKE_CURRENT_LIST_DIR}/brevak-pcm.pc.in
  ${PROJECT_BINARY_DIR}/pkgconfig/brevak-pcm.pc.in @ONLY)
install(CODE "
  set(BREVAK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/brevak-pcm.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/brevak-pcm.pc\" @ONLY)"
  COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/brevak-pcm.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The installed package as a consumer sees it, and the ABI against its
# baseline. A sanitizer build's library needs the sanitizer runtimes in
# every program that loads it, so neither runs there; a cross build runs
# its tests under an emulator, and these need the build machine's tools.
# The ABI is read from debug info, which Release and MinSizeRel lack.
if(BREVAK_BUILD_TESTS AND NOT BREVAK_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME consumer_test
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/consumer-test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(consumer_test PROPERTIES RESOURCE_LOCK brevak_build_dir)
  if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    add_test(NAME abi_check
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/abi-check.sh ${PROJECT_BINARY_DIR})
    # Both bring the library up to date first: not at the same time.
    set_tests_properties(abi_check PROPERTIES RESOURCE_LOCK brevak_build_dir)
  endif()
endif()
