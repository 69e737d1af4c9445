# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages, to mend what CPack has no
# option for. Each package that needs it is unpacked, mended and built again
# with dpkg-deb.
#
# The library package: CPack gives a package with a library under /usr/lib
# postinst and postrm scripts that call ldconfig. It activates dpkg's ldconfig
# trigger instead, so the scripts are taken out again.
#
# The debug packages (.ddeb): their md5sums name the files by the staging
# directory's absolute paths, not by their paths in the package; they have no
# documentation directory, where Debian's debug packages have a link to that
# of the package they belong to (on which they depend at the same version, so
# its copyright and changelog are there); and their debug files are
# executable.
find_program(TAVO_DPKG_DEB dpkg-deb REQUIRED)

# mend_library TREE NAME
function(mend_library tree name)
  if(NOT EXISTS ${tree}/DEBIAN/triggers)
    message(FATAL_ERROR "${name} has no triggers file")
  endif()
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
endfunction()

# mend_debug TREE NAME OWNER: OWNER is the package whose debug package it is.
function(mend_debug tree name owner)
  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  if(NOT debug_files)
    message(FATAL_ERROR "${name} holds no file")
  endif()
  set(md5sums "")
  foreach(file IN LISTS debug_files)
    file(CHMOD ${tree}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${file} sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${owner}-dbgsym SYMBOLIC)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(name MATCHES "^libtavo_.*\\.deb$")
    set(mend mend_library)
  elseif(name MATCHES "^(.+)-dbgsym_.*\\.ddeb$")
    set(mend mend_debug)
  else()
    continue()
  endif()
  set(owner ${CMAKE_MATCH_1})
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/mend-packages/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/mend-packages)
  execute_process(COMMAND ${TAVO_DPKG_DEB} --raw-extract ${package} ${tree}
    COMMAND_ERROR_IS_FATAL ANY)
  cmake_language(CALL ${mend} ${tree} ${name} ${owner})
  execute_process(COMMAND ${TAVO_DPKG_DEB} --root-owner-group --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
