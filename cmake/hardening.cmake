# SPDX-License-Identifier: MIT
# Hardening for everything this directory builds: the library parses
# untrusted buffers. Each measure is added only when none of the flags the
# user gave (CFLAGS, CXXFLAGS, LDFLAGS, a distribution's build flags, the
# build type's flags) already mentions it, so -fno-stack-protector or
# -D_FORTIFY_SOURCE=2 on the command line wins, and Debian's own flags are
# not doubled. Directory-scoped, so a parent project's targets are untouched.
#
# Sets TAVO_HARDENED_HERE when the build adds every measure itself, that is
# when the built library can be expected to show all of them.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckCXXSourceCompiles)

option(TAVO_HARDEN "Stack protection, fortified calls, full RELRO and a non-executable stack, \
where the flags given do not say otherwise" ON)

set(TAVO_HARDENED_HERE OFF)
if(NOT TAVO_HARDEN)
  return()
endif()

get_property(tavo_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(tavo_multi_config)
  set(tavo_configs ${CMAKE_CONFIGURATION_TYPES})
else()
  set(tavo_configs "${CMAKE_BUILD_TYPE}")
endif()

set(tavo_user_compile "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
set(tavo_user_link "${CMAKE_SHARED_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
set(tavo_optimised_configs)
foreach(config IN LISTS tavo_configs)
  string(TOUPPER "${config}" upper)
  string(APPEND tavo_user_compile " ${CMAKE_C_FLAGS_${upper}} ${CMAKE_CXX_FLAGS_${upper}}")
  string(APPEND tavo_user_link
    " ${CMAKE_SHARED_LINKER_FLAGS_${upper}} ${CMAKE_EXE_LINKER_FLAGS_${upper}}")
  # Fortified calls need the optimiser (glibc warns without it); the last -O
  # given decides, as it does for the compiler.
  string(REGEX MATCHALL "(^| )-O[^ ]*" levels "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
  list(LENGTH levels count)
  if(count GREATER 0)
    list(GET levels -1 last)
    if(NOT last MATCHES "-O0$")
      list(APPEND tavo_optimised_configs "${config}")
    endif()
  endif()
endforeach()

set(tavo_all_added ON)
# Adds the compile flags when the compilers take them and the user's flags do
# not mention the pattern.
function(tavo_harden_compile pattern)
  if(tavo_user_compile MATCHES "${pattern}")
    set(tavo_all_added OFF PARENT_SCOPE)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "TAVO_HAS_${ARGV1}" var)
  check_c_compiler_flag("${ARGN}" ${var}_C)
  check_cxx_compiler_flag("${ARGN}" ${var}_CXX)
  if(${var}_C AND ${var}_CXX)
    add_compile_options(${ARGN})
  else()
    set(tavo_all_added OFF PARENT_SCOPE)
  endif()
endfunction()

tavo_harden_compile("-f(no-)?stack-protector" -fstack-protector-strong)
tavo_harden_compile("-f(no-)?stack-clash-protection" -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  tavo_harden_compile("-fcf-protection" -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  tavo_harden_compile("-mbranch-protection" -mbranch-protection=standard)
endif()

# Level 3 where the compiler can size objects at run time; glibc caps the
# level at what it supports. The sanitizers check the same calls themselves
# and intercept the plain ones, so they build without it.
if(tavo_user_compile MATCHES "_FORTIFY_SOURCE")
  set(tavo_all_added OFF)
elseif(TAVO_SANITIZE OR NOT tavo_optimised_configs)
  set(tavo_all_added OFF)
else()
  check_cxx_source_compiles("
    int main() { char b[4]; return (int)__builtin_dynamic_object_size(b, 0); }"
    TAVO_HAS_DYNAMIC_OBJECT_SIZE)
  if(TAVO_HAS_DYNAMIC_OBJECT_SIZE)
    set(level 3)
  else()
    set(level 2)
  endif()
  set(fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level})
  if(tavo_multi_config)
    list(JOIN tavo_optimised_configs "," configs)
    add_compile_options("$<$<CONFIG:${configs}>:${fortify}>")
  else()
    add_compile_options(${fortify})
  endif()
  list(LENGTH tavo_configs all_configs)
  list(LENGTH tavo_optimised_configs optimised)
  if(NOT optimised EQUAL all_configs)
    set(tavo_all_added OFF)
  endif()
endif()

# Relocations read-only after loading, every symbol bound at load so that the
# whole table can be, and a stack that is never executable.
function(tavo_harden_link pattern flag)
  if(tavo_user_link MATCHES "${pattern}")
    set(tavo_all_added OFF PARENT_SCOPE)
    return()
  endif()
  check_linker_flag(C "LINKER:-z,${flag}" TAVO_LINKER_HAS_${flag})
  if(TAVO_LINKER_HAS_${flag})
    add_link_options("LINKER:-z,${flag}")
  else()
    set(tavo_all_added OFF PARENT_SCOPE)
  endif()
endfunction()

tavo_harden_link("relro" relro)
tavo_harden_link("(-z[ ,]|,)(now|lazy)" now)
tavo_harden_link("execstack" noexecstack)

set(TAVO_HARDENED_HERE ${tavo_all_added})
