#!/usr/bin/env bash
# Builds the library and every test from scratch in build/ and runs them all.
# Extra arguments go to cmake (for example -DTAVO_SANITIZE=address,undefined),
# BUILD_DIR chooses another build folder and GENERATOR another CMake generator.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G "${GENERATOR:-Ninja}" -DTAVO_BUILD_TESTS=ON -DTAVO_WERROR=ON "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
