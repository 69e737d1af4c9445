#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and every test from scratch in build/ and runs them all.
# Extra arguments go to cmake (for example -DTAVO_SANITIZE=address,undefined),
# BUILD_DIR chooses another build folder, GENERATOR another CMake generator
# and JOBS how many jobs build and run at once (default: one per processor).
# It installs what is missing for the whole suite first, so that no test has
# reason to skip itself; a test that skips all the same is named at the end,
# with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/jobs.sh
jobs=${JOBS:-$(nproc)}
tools/bootstrap.sh --tests
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G "${GENERATOR:-Ninja}" -DTAVO_BUILD_TESTS=ON -DTAVO_WERROR=ON "$@" >/dev/null
cmake --build "$build" --parallel "$jobs"
summary=$build/Testing/run-tests.log
mkdir -p "$build/Testing"
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600 2>&1 |
  tee "$summary" || status=${PIPESTATUS[0]}

mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$summary")
if [ ${#skipped[@]} -gt 0 ]; then
  echo
  echo "run-tests: ${#skipped[@]} test(s) SKIPPED, which therefore checked nothing:"
  for name in "${skipped[@]}"; do
    # The reason, from the output ctest keeps of every test: what GoogleTest
    # prints after "file:line: Skipped", or a script's last line that speaks
    # of skipping.
    reason=$(awk -v name="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Test: / { mine = (substr($0, index($0, ": ") + 2) == name); next }
      !mine { next }
      /<end of output>/ { mine = 0; next }
      after && NF { last = $0; after = 0; next }
      /: Skipped$/ { after = 1; next }
      /\[  SKIPPED \]/ { next }
      tolower($0) ~ /skip/ { last = $0 }
      END { print last }' "$build/Testing/Temporary/LastTest.log")
    printf '  %s%s\n' "$name" "${reason:+: $reason}"
  done
fi
exit "$status"
