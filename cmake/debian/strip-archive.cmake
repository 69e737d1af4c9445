# SPDX-License-Identifier: MIT
# Run by cpack once the files of the packages are staged. libtavo.a is built
# with debug information, which a package of development files does not ship
# (the debug packages hold that of the shared library); its symbol table
# stays, or nothing could link it. The same sections go as Debian's own
# tools remove from an archive.
file(GLOB_RECURSE archives LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*/libtavo.a)
if(NOT archives)
  message(FATAL_ERROR "no libtavo.a staged under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${CPACK_TAVO_STRIP} --strip-debug --remove-section=.comment
    --remove-section=.note --enable-deterministic-archives ${archive}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
