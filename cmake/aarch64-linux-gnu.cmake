# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu); tests run under user-mode emulation (qemu-user).
#
# TAVO_TARGET_PREFIX in the environment names an extra root holding target
# libraries built here, such as GoogleTest; it is read from the environment
# because CMake re-reads this file for every try_compile.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(TAVO_TARGET_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${TAVO_TARGET_SYSROOT})
if(DEFINED ENV{TAVO_TARGET_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{TAVO_TARGET_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every target executable that CMake or CTest runs goes through qemu, started
# by the sysroot's own dynamic loader with the sysroot's libraries.
# TAVO_EMULATOR tells a test that it runs emulated, so that a case that
# needs what user-mode emulation lacks can skip itself and say why.
# The loader is named, and its library path given, rather than leaving both
# to qemu's -L prefix: that prefix also redirects every absolute path that
# exists under it, "/" among them, so a walk of a log directory from the root
# would start in the sysroot. "-L /" redirects nothing. The library path is
# explicit because, with arm64 packages installed beside the native ones
# (multiarch), the host's /etc/ld.so.cache lists /lib/aarch64-linux-gnu, and
# the sysroot's loader would take a libc of another build from there, which
# hangs the process.
set(CMAKE_CROSSCOMPILING_EMULATOR
  env TAVO_EMULATOR=qemu-aarch64 qemu-aarch64 -L /
  ${TAVO_TARGET_SYSROOT}/lib/ld-linux-aarch64.so.1 --library-path ${TAVO_TARGET_SYSROOT}/lib)
