# SPDX-License-Identifier: MIT
# Run by cpack once the files of the packages are staged, before the debug
# packages take the debug information out of the library and the tool and
# strip them: the staged binaries are made ready to be stripped as Debian
# strips its own.
#
# A build without -g would leave the debug packages nothing to take, and they
# would hold no debug information: that build is refused. The compilers'
# .comment notes go from the library and the tool, which the debug packages'
# stripping keeps. libtavo.a loses its debug information, which a package of
# development files does not ship, and keeps its symbol table, or nothing
# could link it.
file(GLOB_RECURSE libraries LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*/libtavo.so)
file(GLOB_RECURSE tools LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*/tavo)
list(FILTER tools INCLUDE REGEX "/bin/tavo$")
file(GLOB_RECURSE archives LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*/libtavo.a)
if(NOT libraries OR NOT archives)
  message(FATAL_ERROR "no libtavo.so or libtavo.a staged under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(binary IN LISTS libraries tools)
  execute_process(COMMAND ${CPACK_READELF_EXECUTABLE} -S ${binary} OUTPUT_VARIABLE sections
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT sections MATCHES "\\.debug_info")
    message(FATAL_ERROR "${binary} has no debug information for its debug package: build "
      "the packages with -g, as CMAKE_BUILD_TYPE RelWithDebInfo or Debian's build flags do")
  endif()
  execute_process(COMMAND ${CPACK_OBJCOPY_EXECUTABLE} --remove-section=.comment ${binary}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${CPACK_TAVO_STRIP} --strip-debug --remove-section=.comment
    --remove-section=.note --enable-deterministic-archives ${archive}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
