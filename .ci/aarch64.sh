#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-compiles the library and the whole test suite for AArch64 and runs
# every test under qemu-aarch64. GoogleTest is built for the target from
# Debian's sources. Needs: g++-aarch64-linux-gnu qemu-user googletest cmake
# ninja-build (installed here when missing). JOBS sets how many jobs build
# and run at once (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tools/bootstrap.sh cmake ninja-build g++-aarch64-linux-gnu qemu-user googletest
jobs=${JOBS:-$(nproc)}
work=${AARCH64_BUILD_DIR:-$root/build-aarch64}
toolchain=$root/cmake/aarch64-linux-gnu.cmake
gtest_prefix=$work/target-gtest
export TAVO_TARGET_PREFIX=$gtest_prefix

if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "building GoogleTest for aarch64"
  cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$work/gtest-build" --parallel "$jobs"
  cmake --install "$work/gtest-build" >/dev/null
fi

cmake -S . -B "$work/tavo" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_BUILD_TESTS=ON -DTAVO_BUILD_TOOLS=ON -DTAVO_WERROR=ON \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
cmake --build "$work/tavo" --parallel "$jobs"

# Proof that what was built is target code, not host code.
aarch64-linux-gnu-readelf -h "$work/tavo/libtavo.so" | grep -q 'Machine:.*AArch64' ||
  { echo "libtavo.so is not an AArch64 object"; exit 1; }

# The export and linkage checks read the target object with the cross binutils.
export NM=aarch64-linux-gnu-nm READELF=aarch64-linux-gnu-readelf
tests/header/check_linkage.sh "$work/tavo/libtavo.so" hardened
ctest --test-dir "$work/tavo" --output-on-failure --parallel "$jobs" --timeout 600
