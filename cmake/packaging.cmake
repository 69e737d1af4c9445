# SPDX-License-Identifier: MIT
# Debian packages. In a build directory configured with
# -DCMAKE_INSTALL_PREFIX=/usr (and, for arm64, the cross tool chain),
# `cpack -G DEB` makes:
#
#   libtavo         the shared library, registered with the dynamic linker
#   libtavo-dev     tavo.h, tavo.hpp and tavo/, libtavo.a, the CMake package, the
#                   pkg-config file and the user guide
#   tavo            the command-line tool
#   libtavo-dbgsym  the debug information of libtavo.so (a .ddeb)
#   tavo-dbgsym     the debug information of the tool (a .ddeb)
#
# The run-time package is named after its soname. A soname carries the ABI's
# version, and the package name changes whenever the soname does, so that two
# incompatible libraries can be installed side by side. libtavo.so has no
# version in it, because hosts load the library by that exact name, so its
# package is plain libtavo: should the ABI ever break, the soname has to change
# (libtavo.so.1) and the package becomes libtavo1. For the same reason the
# run-time package ships the file libtavo.so itself, which is both the name
# hosts load and the name `-ltavo` links; libtavo-dev has no link of its own.
#
# The packages are made from the same install rules as `cmake --install`, one
# component each; the Debian-only files below (copyright, changelog, lintian
# overrides) belong to a component only and are left out of a plain install.

# Only a build of libtavo itself makes packages; a parent project that adds it
# as a subproject keeps its own CPack configuration.
if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return()
endif()

set(TAVO_DEB_MAINTAINER "libtavo developers <dev@libtavo.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")

set(TAVO_DEB_VERSION ${PROJECT_VERSION})
set(TAVO_DEB_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(TAVO_DEB_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/tavo-deb)

# Package name and section by component; the tool only where it is built.
set(TAVO_DEB_COMPONENTS runtime development)
set(TAVO_DEB_runtime_NAME libtavo)
set(TAVO_DEB_runtime_SECTION libs)
set(TAVO_DEB_development_NAME libtavo-dev)
set(TAVO_DEB_development_SECTION libdevel)
if(TARGET tavo_cli)
  list(APPEND TAVO_DEB_COMPONENTS tool)
  set(TAVO_DEB_tool_NAME tavo)
  set(TAVO_DEB_tool_SECTION utils)
endif()

# The changelog's date is the release's date in CHANGELOG.md, not the clock,
# so that every build of a release (amd64 and arm64 among them) ships the same
# file. A version without an entry there yet takes today's date.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md tavo_release_line ENCODING UTF-8
  REGEX "^## ${TAVO_DEB_VERSION} [^0-9]* ?[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
if(tavo_release_line MATCHES "([0-9][0-9][0-9][0-9])-0?([0-9]+)-0?([0-9]+)$")
  # Days since 1970-01-01 of a civil date, for SOURCE_DATE_EPOCH.
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR tavo_release_epoch "(${era} * 146097 + ${doe} - 719468) * 86400")
  set(tavo_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${tavo_release_epoch})
  string(TIMESTAMP TAVO_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${tavo_saved_epoch}")
else()
  string(TIMESTAMP TAVO_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
configure_file(${TAVO_DEB_SOURCE_DIR}/changelog.in ${TAVO_DEB_BINARY_DIR}/changelog @ONLY)

# tavo_gzip, from manpages.cmake, compresses as policy wants.
tavo_gzip(${TAVO_DEB_BINARY_DIR}/changelog ${TAVO_DEB_BINARY_DIR}/changelog.gz)
if(TARGET tavo_cli)
  # Installed by every install, not only into the package.
  tavo_gzip(${PROJECT_SOURCE_DIR}/tools/tavo.1 ${TAVO_DEB_BINARY_DIR}/tavo.1.gz)
  install(FILES ${TAVO_DEB_BINARY_DIR}/tavo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tool)
endif()

# What the tool package carries beside the tool and its manual page (its bash
# completion, and the rsyslog rulebase and SQL table of a central collector)
# tools/CMakeLists.txt installs, with COMPONENT tool.

# The user guide (the README and its pages under docs/) and the example
# programs go with the development files. The examples are the sources a host
# starts from: the demonstration host, a CMake project and a C file built
# against the installed package, and the proxy example.
set(tavo_dev_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TAVO_DEB_development_NAME})
tavo_gzip(${PROJECT_SOURCE_DIR}/README.md ${TAVO_DEB_BINARY_DIR}/README.md.gz)
install(FILES ${TAVO_DEB_BINARY_DIR}/README.md.gz DESTINATION ${tavo_dev_doc}
  COMPONENT development EXCLUDE_FROM_ALL)
# Made afresh, so that a page removed from docs/ is not shipped from an old build.
set(tavo_guide_pages ${TAVO_DEB_BINARY_DIR}/docs)
file(REMOVE_RECURSE ${tavo_guide_pages})
file(MAKE_DIRECTORY ${tavo_guide_pages})
file(GLOB tavo_guide_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(page IN LISTS tavo_guide_sources)
  get_filename_component(page_file ${page} NAME)
  tavo_gzip(${page} ${tavo_guide_pages}/${page_file}.gz)
endforeach()
install(DIRECTORY ${tavo_guide_pages} DESTINATION ${tavo_dev_doc}
  COMPONENT development EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/examples/demo.c DESTINATION ${tavo_dev_doc}/examples
  COMPONENT development EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/consumer DESTINATION ${tavo_dev_doc}/examples
  COMPONENT development EXCLUDE_FROM_ALL)
# The proxy and its client, the example of the C++ guide page.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/proxy DESTINATION ${tavo_dev_doc}/examples
  COMPONENT development EXCLUDE_FROM_ALL)

foreach(component IN LISTS TAVO_DEB_COMPONENTS)
  set(package ${TAVO_DEB_${component}_NAME})
  install(FILES ${TAVO_DEB_SOURCE_DIR}/copyright ${TAVO_DEB_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(EXISTS ${TAVO_DEB_SOURCE_DIR}/${package}.lintian-overrides)
    install(FILES ${TAVO_DEB_SOURCE_DIR}/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${TAVO_DEB_${component}_SECTION})
endforeach()

# The symbols file lets dpkg-shlibdeps give every program linked against the
# library a dependency on libtavo. A shlibs file cannot: its format needs a
# version in the soname. Each name requires the version that built the package,
# as a shlibs file would; a later release that adds names may pin only those.
set(tavo_symbols "libtavo.so libtavo #MINVER#\n* Build-Depends-Package: libtavo-dev\n")
foreach(name IN LISTS TAVO_EXPORTED_NAMES)
  string(APPEND tavo_symbols " ${name}@Base ${TAVO_DEB_VERSION}\n")
endforeach()
file(WRITE ${TAVO_DEB_BINARY_DIR}/symbols "${tavo_symbols}")

# Debian's name for the processor the code is built for, which is not the
# build machine's in a cross build.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(TAVO_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(TAVO_DEB_ARCH amd64)
else()
  find_program(TAVO_DPKG dpkg)
  if(TAVO_DPKG AND NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND ${TAVO_DPKG} --print-architecture
      OUTPUT_VARIABLE TAVO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavo)
set(CPACK_PACKAGE_VERSION ${TAVO_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVO_DEB_MAINTAINER})
# Debian packages carry the licence in their copyright file (above); other
# generators take it from here.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The library and the tool are stripped by the debug packages below, which
# take their debug information first; CPACK_STRIP_FILES would strip it away
# before. libtavo.a keeps its symbol table and loses only its debug
# information, as Debian strips archives (strip-staged.cmake).
set(CPACK_STRIP_FILES FALSE)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_TOOL_DEBUGINFO_PACKAGE ON)
# The target's binutils, which in a cross build are not the build machine's.
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})
set(CPACK_TAVO_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${TAVO_DEB_SOURCE_DIR}/strip-staged.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL ${TAVO_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE tavo)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
if(TAVO_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAVO_DEB_ARCH})
endif()

set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "TLV messages, three-channel logging and configuration for services
libtavo is a small shared library with a plain C interface for service
processes. It builds and parses TLV messages from untrusted buffers, logs on
three channels (run, security, operation) to the console or to per-channel
files that threads and processes share safely and that rotate by size, reads
INI-style configuration files, and validates addresses, frequencies and path
identity.

This package contains the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${TAVO_DEB_BINARY_DIR}/symbols ${TAVO_DEB_SOURCE_DIR}/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${TAVO_DEB_SOURCE_DIR}/mend-packages.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "TLV messages, three-channel logging and configuration (development files)
libtavo is a small shared library with a plain C interface for service
processes: TLV messages, logging to rotating per-channel files, an INI-style
configuration reader and validators.

This package contains the header tavo.h, its C++17 companion tavo.hpp, the
static library libtavo.a, the CMake package (find_package(tavo), targets
tavo::tavo and tavo::tavo_static), the pkg-config file, the manual pages of
the functions, the user guide and example programs.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtavo (= ${TAVO_DEB_VERSION})")

set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line tool for libtavo's logs, TLV messages and configuration
tavo does the jobs of libtavo from the shell: it writes log lines to the
library's rotating log files, encodes and decodes TLV messages, reads values
from INI-style configuration files and runs the library's validators. For a
central rsyslog it ships a rulebase for mmnormalize that names the fields of
every line form the library writes, and the PostgreSQL table to store them.")
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libtavo (= ${TAVO_DEB_VERSION})")
# dpkg-shlibdeps looks for the library the tool needs in the build tree; the
# dependency on it is the one above.
get_target_property(tavo_library_dir tavo LIBRARY_OUTPUT_DIRECTORY)
if(NOT tavo_library_dir)
  set(tavo_library_dir ${CMAKE_CURRENT_BINARY_DIR})
endif()
set(TAVO_DEB_SHLIBDEPS_DIRS "" CACHE STRING
  "More directories where dpkg-shlibdeps finds the libraries the binaries need, such as a \
cross build's target run-time libraries unpacked under a DEBIAN/symbols of theirs")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${tavo_library_dir} ${TAVO_DEB_SHLIBDEPS_DIRS})

set(TAVO_DEB_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
configure_file(${TAVO_DEB_SOURCE_DIR}/cpack-options.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavo-cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/tavo-cpack-options.cmake)

include(CPack)
