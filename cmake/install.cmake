# SPDX-License-Identifier: MIT
# Packaging: the library and its header, a CMake package exporting tavo::tavo
# and tavo::tavo_static (libtavo.a), a pkg-config file and the manual pages. Both descriptions locate the files
# relative to themselves (the pkg-config file except under /usr, below), so an
# installed tree may be moved or installed with --prefix.
include(CMakePackageConfigHelpers)
set(TAVO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavo)
set(TAVO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(TARGETS tavo EXPORT tavoTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  COMPONENT runtime)
install(TARGETS tavo_archive EXPORT tavoTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  COMPONENT development)
# tavo.hpp is the C++ interface over tavo.h, inline: nothing of it is in the
# library. Its pieces go to tavo/ beside it, where it includes them from.
set(TAVO_HPP_PARTS include/tavo/limits.hpp include/tavo/result.hpp include/tavo/bytes.hpp
  include/tavo/list.hpp include/tavo/message.hpp)
install(FILES include/tavo.h include/tavo.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(FILES ${TAVO_HPP_PARTS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavo
  COMPONENT development)
install(EXPORT tavoTargets NAMESPACE tavo:: DESTINATION ${TAVO_CMAKE_PACKAGE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/tavoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavoConfig.cmake INSTALL_DESTINATION ${TAVO_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tavoConfigVersion.cmake DESTINATION ${TAVO_CMAKE_PACKAGE_DIR}
  COMPONENT development)
# pkg-config leaves out the compiler's own directories (-I/usr/include and
# the multiarch -L) only when a path is spelt exactly so, which a path
# relative to ${pcfiledir} never is. A build for /usr, the system's own tree
# and the Debian packages' prefix, is not moved around, so it names its
# directories plainly.
if(IS_ABSOLUTE "${TAVO_PKGCONFIG_DIR}" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TAVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH TAVO_PC_UP /${TAVO_PKGCONFIG_DIR} /)
  set(TAVO_PC_PREFIX "\${pcfiledir}/${TAVO_PC_UP}")
  string(REGEX REPLACE "/$" "" TAVO_PC_PREFIX "${TAVO_PC_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TAVO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TAVO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/tavo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavo.pc DESTINATION ${TAVO_PKGCONFIG_DIR}
  COMPONENT development)


include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)
