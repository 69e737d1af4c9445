#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the library into a temporary prefix and builds two consumers
# against that prefix alone: examples/consumer/ through find_package(tavo),
# and one C file (and the C++ one) through pkg-config, each also linked with
# libtavo.a (tavo::tavo_static, pkg-config --static). Both run, with the
# installed tool, as ctest cases; then the proxy example is built and run
# against the same prefix. JOBS caps the builds' parallel jobs (default: the
# build tool's own). Needs: cmake ninja-build g++ gcc pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh cmake ninja-build g++ gcc pkg-config
build=${PACKAGING_BUILD_DIR:-$PWD/build-packaging}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake -S . -B "$build/tavo" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_EXAMPLES=OFF -DTAVO_BUILD_TOOLS=ON >/dev/null
cmake --build "$build/tavo" --parallel ${JOBS:+"$JOBS"}
cmake --install "$build/tavo" --prefix "$prefix" >/dev/null

missing=0
for f in lib/libtavo.so lib/libtavo.a include/tavo.h include/tavo.hpp include/tavo/limits.hpp \
  include/tavo/result.hpp include/tavo/bytes.hpp include/tavo/list.hpp include/tavo/message.hpp \
  lib/cmake/tavo/tavoConfig.cmake \
  lib/cmake/tavo/tavoConfigVersion.cmake lib/cmake/tavo/tavoTargets.cmake \
  lib/pkgconfig/tavo.pc bin/tavo share/bash-completion/completions/tavo; do
  if [ ! -e "$prefix/$f" ]; then
    echo "not installed: $f"
    missing=1
  fi
done
[ "$missing" -eq 0 ]
grep -qx 'License: MIT' "$prefix/lib/pkgconfig/tavo.pc" || { echo "tavo.pc names no licence"; exit 1; }

# Only the installed tree is visible to the consumers.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
pc_consumer="$build/pkgconfig_consumer"
# shellcheck disable=SC2046 # the flags are meant to split into words
cc -std=c99 -Wall -Wextra -pedantic -Werror examples/consumer/pkgconfig_consumer.c \
  $(pkg-config --cflags --libs tavo) -o "$pc_consumer"
# The C++ header through the same flags; it runs with the library found there.
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -pedantic -Werror examples/consumer/hpp_consumer.cpp \
  $(pkg-config --cflags --libs tavo) -o "$build/pkgconfig_hpp_consumer"
LD_LIBRARY_PATH="$prefix/lib" "$build/pkgconfig_hpp_consumer"
# The C consumer again with libtavo.a, from pkg-config --static: it runs with
# no libtavo.so to be found, and needs none.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror examples/consumer/pkgconfig_consumer.c \
  $(pkg-config --cflags tavo) -Wl,-Bstatic $(pkg-config --static --libs tavo) -Wl,-Bdynamic \
  -o "$build/pkgconfig_static_consumer"
if readelf -d "$build/pkgconfig_static_consumer" | grep -F libtavo; then
  echo "the consumer linked from pkg-config --static needs libtavo.so"
  exit 1
fi
env -u LD_LIBRARY_PATH "$build/pkgconfig_static_consumer"

rm -rf "$build/consumer"
cmake -S examples/consumer -B "$build/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DTAVO_PKGCONFIG_CONSUMER="$pc_consumer" -DTAVO_TOOL="$prefix/bin/tavo" >/dev/null
cmake --build "$build/consumer" --parallel ${JOBS:+"$JOBS"}

ctest --test-dir "$build/consumer" --output-on-failure

# The proxy example as libtavo-dev ships it builds on its own against the
# installed package and serves its clients.
rm -rf "$build/proxy"
cmake -S examples/proxy -B "$build/proxy" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build/proxy" --parallel ${JOBS:+"$JOBS"}
LD_LIBRARY_PATH="$prefix/lib" bash examples/proxy/run.sh "$build/proxy/tavo_proxy" \
  "$build/proxy/tavo_client"
