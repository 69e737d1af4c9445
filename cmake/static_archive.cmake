# SPDX-License-Identifier: MIT
# libtavo.a, for hosts that link the library into their own executable
# (target tavo::tavo_static). It holds the very objects of libtavo.so, built
# with the same flags, linked into one relocatable object in which every
# defined name but those of tavo.map is made local. An archive has no version
# script, and without this every internal function and variable of the library
# (memcpy_s, sprintf_s, g_logFile, the tavo:: functions) would be a global
# name of the host: a host's own memcpy_s would clash with the library's at
# link time or, worse, silently replace it, and a host could call internals
# that are no interface. Local names cannot be linked to from outside the
# object, so the archive exports what the shared library exports and no more.
#
# Sets TAVO_EXPORTED_NAMES, the names of tavo.map, for the packaging too.

file(STRINGS ${TAVO_EXPORT_MAP} tavo_map_lines)
set(TAVO_EXPORTED_NAMES)
set(tavo_in_global FALSE)
foreach(line IN LISTS tavo_map_lines)
  if(line MATCHES "global:")
    set(tavo_in_global TRUE)
  elseif(line MATCHES "local:")
    set(tavo_in_global FALSE)
  elseif(tavo_in_global AND line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*);")
    list(APPEND TAVO_EXPORTED_NAMES ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT TAVO_EXPORTED_NAMES)
  message(FATAL_ERROR "${TAVO_EXPORT_MAP} exports no name")
endif()

set(tavo_archive_dir ${CMAKE_CURRENT_BINARY_DIR}/tavo-archive)
set(tavo_archive_keep ${tavo_archive_dir}/exported-names.txt)
list(JOIN TAVO_EXPORTED_NAMES "\n" tavo_keep_text)
file(WRITE ${tavo_archive_keep}.new "${tavo_keep_text}\n")
configure_file(${tavo_archive_keep}.new ${tavo_archive_keep} COPYONLY)

# GCC gives C++17 inline variables STB_GNU_UNIQUE binding, which objcopy
# cannot make local; in libtavo.so they are hidden all the same, so without
# it nothing changes there, and the archive can hide them too. clang never
# uses that binding.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fno-gnu-unique TAVO_HAVE_NO_GNU_UNIQUE)
if(TAVO_HAVE_NO_GNU_UNIQUE)
  target_compile_options(tavo_objects PRIVATE -fno-gnu-unique)
endif()

if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "libtavo.a needs objcopy (binutils) to hide the library's internal names")
endif()
# The relocatable link puts the members of C++ section groups (inline
# functions) in ordinary sections: a group would let the host's link throw
# the library's copy away for a host's own of the same name, which the
# library's now local references could no longer reach.
set(tavo_archive_all ${tavo_archive_dir}/tavo-all.o)
# The tests read it for the library's internal names.
set(TAVO_ARCHIVE_WHOLE_OBJECT ${tavo_archive_all})
set(tavo_archive_object ${tavo_archive_dir}/tavo.o)
add_custom_command(OUTPUT ${tavo_archive_object}
  COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -Wl,--force-group-allocation
    -o ${tavo_archive_all} $<TARGET_OBJECTS:tavo_objects>
  COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${tavo_archive_keep} ${tavo_archive_all}
    ${tavo_archive_object}
  DEPENDS tavo_objects $<TARGET_OBJECTS:tavo_objects> ${tavo_archive_keep}
  BYPRODUCTS ${tavo_archive_all}
  COMMENT "Linking the objects of libtavo.a into one, its internal names local"
  COMMAND_EXPAND_LISTS VERBATIM)

add_library(tavo_archive STATIC ${tavo_archive_object})
add_library(tavo::tavo_static ALIAS tavo_archive)
set_target_properties(tavo_archive PROPERTIES OUTPUT_NAME tavo EXPORT_NAME tavo_static
  LINKER_LANGUAGE C)
# Built only when asked for inside another project.
if(NOT TAVO_TOP_LEVEL)
  set_target_properties(tavo_archive PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
target_include_directories(tavo_archive PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# What libtavo.so links privately the host links: the threads library (part
# of the C library since glibc 2.34).
target_link_libraries(tavo_archive PUBLIC Threads::Threads)
