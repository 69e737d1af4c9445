#!/usr/bin/env bash
# Builds the library and the demonstration host in build/ and runs the host.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DTAVO_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" --parallel --target tavo_demo
"$build/examples/tavo_demo"
