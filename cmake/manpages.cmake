# SPDX-License-Identifier: MIT
# Manual pages of the library: one page in man/ per family of functions, and
# for every function and global that a page's NAME section lists a link of
# that name to the page, so that `man 3 InitLog` finds it. The pages and links
# are made in the build tree (man/man3, a manual path of its own that the
# tests read) and installed from there with the development files.

# Policy wants the changelog and manual pages compressed with gzip -9; -n
# leaves out the name and time, so the compressed file is as reproducible as
# its text.
find_program(TAVO_GZIP gzip REQUIRED)
function(tavo_gzip input output)
  execute_process(COMMAND ${TAVO_GZIP} -9nc ${input} OUTPUT_FILE ${output}
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

set(TAVO_MAN_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
set(tavo_man3 ${TAVO_MAN_BINARY_DIR}/man3)
# Made afresh, so that a name dropped from a page loses its link.
file(REMOVE_RECURSE ${tavo_man3})
file(MAKE_DIRECTORY ${tavo_man3})
file(GLOB tavo_man3_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.3)
foreach(page IN LISTS tavo_man3_pages)
  get_filename_component(page_file ${page} NAME)
  get_filename_component(page_name ${page} NAME_WE)
  tavo_gzip(${page} ${tavo_man3}/${page_file}.gz)
  # The NAME section is "name, name, ... \- what they do", over one or more
  # lines up to the next section.
  file(READ ${page} page_text)
  if(NOT page_text MATCHES "\n\\.SH NAME\n([^\n]*(\n[^.][^\n]*)*)")
    message(FATAL_ERROR "${page} has no NAME section")
  endif()
  string(REGEX REPLACE "[ \n]*\\\\-.*" "" names "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "[ \n]*,[ \n]*" ";" names "${names}")
  foreach(name IN LISTS names)
    if(NOT name STREQUAL page_name)
      file(CREATE_LINK ${page_file}.gz ${tavo_man3}/${name}.3.gz SYMBOLIC)
    endif()
  endforeach()
endforeach()
install(DIRECTORY ${tavo_man3} DESTINATION ${CMAKE_INSTALL_MANDIR} COMPONENT development)
