# SPDX-License-Identifier: MIT
# Configures, builds and runs the parent project in WORK, with GoogleTest
# hidden from find_package, then installs it: libtavo installs nothing
# into a parent's tree unless asked.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
# MODE top-level: libtavo on its own, left to choose whether to build the
# tests, configures and builds without GoogleTest and leaves them out.
if(MODE STREQUAL "top-level")
  run(${CMAKE_COMMAND} -S ${TAVO_SOURCE_DIR} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DTAVO_WERROR=${WERROR} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  if(NOT out MATCHES "GoogleTest not found, so the unit tests are not built")
    message(FATAL_ERROR "configuring did not say that the tests are left out:\n${out}")
  endif()
  run(${CMAKE_COMMAND} --build ${WORK}/build --parallel --target tavo tavo_cli)
  return()
endif()
run(${CMAKE_COMMAND} -S ${PARENT_DIR} -B ${WORK}/build -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DTAVO_SOURCE_DIR=${TAVO_SOURCE_DIR} -DTAVO_WERROR=${WERROR}
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
run(${CMAKE_COMMAND} --build ${WORK}/build --parallel)
foreach(host parent_host parent_host_static)
  run(${WORK}/build/${host})
  if(NOT out MATCHES " ok\n$")
    message(FATAL_ERROR "${host} printed: ${out}")
  endif()
endforeach()
run(${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix)
file(GLOB_RECURSE installed ${WORK}/prefix/*)
if(installed)
  message(FATAL_ERROR "installed into the parent's prefix: ${installed}")
endif()
