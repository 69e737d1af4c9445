#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source file (C, C++, headers, shell and awk scripts, bash
# completions, CMake, Python; not the fuzz corpus, which is data) names its
# licence in an SPDX line among its first lines, so that a file copied out of
# the tree still says under which terms it came. Prints each file without one
# and fails if there is any.
#
#   tools/check-spdx.sh [FILE...]     default: every tracked source file
set -euo pipefail
cd "$(dirname "$0")/.."
head_lines=5
wanted='SPDX-License-Identifier: MIT'

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t tracked < <(git ls-files | grep -v '^fuzz/corpus/')
  for f in "${tracked[@]}"; do
    case $f in
    *.c | *.cc | *.cpp | *.h | *.hpp | *.sh | *.awk | *.py | *.cmake | *.cmake.in | \
      CMakeLists.txt | */CMakeLists.txt | tools/bash-completion/*)
      files+=("$f")
      ;;
    *)
      # Scripts without an extension, such as .ci/run, by their first line.
      [ -f "$f" ] || continue
      first=$(head -n 1 "$f")
      if grep -qE '^#!.*\b((ba|da|z)?sh|python3?)\b' <<<"$first"; then
        files+=("$f")
      fi
      ;;
    esac
  done
fi

missing=0
for f in "${files[@]}"; do
  # Read first, so that grep stopping early cannot fail the pipe.
  top=$(head -n "$head_lines" "$f")
  if ! grep -qF "$wanted" <<<"$top"; then
    echo "$f: no '$wanted' line in its first $head_lines lines"
    missing=$((missing + 1))
  fi
done
if [ "$missing" -gt 0 ]; then
  echo "$missing of ${#files[@]} source files name no licence"
  exit 1
fi
echo "all ${#files[@]} source files name their licence"
