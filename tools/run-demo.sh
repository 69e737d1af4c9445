#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and the demonstration host in build/ and runs the host.
# The host leaves its files in a tavo-demo-* directory under TMPDIR; here
# that is build/demo/, emptied before each run, so runs do not pile up in
# /tmp. JOBS caps the build's parallel jobs (default: the build tool's own).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/jobs.sh
tools/bootstrap.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DTAVO_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" --parallel ${JOBS:+"$JOBS"} --target tavo_demo
rm -rf "$build/demo"
mkdir -p "$build/demo"
TMPDIR=$(cd "$build/demo" && pwd) "$build/examples/tavo_demo"
