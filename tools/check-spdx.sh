#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source file (C, C++, headers, shell, CMake, Python; not the
# fuzz corpus, which is data) names its licence in an SPDX line among its
# first lines, so that a file copied out of the tree still says under which
# terms it came. Prints each file without one and fails if there is any.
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
    *.c | *.cc | *.cpp | *.h | *.hpp | *.sh | *.py | *.cmake | *.cmake.in | CMakeLists.txt | */CMakeLists.txt)
      files+=("$f")
      ;;
    *)
      # Scripts without an extension, such as .ci/run, by their first line.
      if [ -f "$f" ] && head -n 1 "$f" | grep -qE '^#!.*\b((ba|da|z)?sh|python3?)\b'; then
        files+=("$f")
      fi
      ;;
    esac
  done
fi

missing=0
for f in "${files[@]}"; do
  if ! head -n "$head_lines" "$f" | grep -qF "$wanted"; then
    echo "$f: no '$wanted' line in its first $head_lines lines"
    missing=$((missing + 1))
  fi
done
if [ "$missing" -gt 0 ]; then
  echo "$missing of ${#files[@]} source files name no licence"
  exit 1
fi
echo "all ${#files[@]} source files name their licence"
