#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads the built objects of the library and fails when a folder calls or
# names a symbol of a folder above it, or when the library's own code calls
# one of its exported functions instead of the internal function behind it.
# Includes can be read in the sources; calls only in the objects, so this
# runs on a build: tools/check-layers.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
objects=$build/CMakeFiles/tavo_objects.dir
# Bottom first: a folder may use only the folders before it.
layers=(secure log config tlv logfile check init)

[ -d "$objects" ] || { echo "no objects in $objects: build the library first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo "folder $1 is not in the list of layers" >&2
  exit 2
}

# Only objects whose source still exists: a build tree keeps the objects of
# files that have moved away.
for folder in "${layers[@]}"; do
  for src in "$folder"/*.cpp; do
    [ -e "$src" ] || continue
    obj=$objects/$src.o
    [ -e "$obj" ] || { echo "$obj is missing: build the library first" >&2; exit 2; }
    echo "$folder $src $obj"
  done
done >"$work/objects"

while read -r folder src obj; do
  nm -g --defined-only "$obj" | awk -v f="$folder" '{print $3, f}'
done <"$work/objects" | sort -u >"$work/defined"
while read -r folder src obj; do
  nm -u "$obj" | awk -v f="$folder" -v s="$src" '{print $2, f, s}'
done <"$work/objects" | sort -u >"$work/used"

status=0
while read -r symbol user src owner; do
  if [ "$(rank "$owner")" -gt "$(rank "$user")" ]; then
    echo "$src uses $(echo "$symbol" | c++filt) of $owner/, a folder above $user/"
    status=1
  fi
done < <(join "$work/used" "$work/defined")

# Calls show as call relocations (x86-64 PLT32, AArch64 CALL26 and JUMP26);
# taking the address of an exported sink for the dispatch record is no call.
sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' tavo.map | sort -u >"$work/exported"
while read -r folder src obj; do
  readelf -rW "$obj" | awk '$3 ~ /PLT32|CALL26|JUMP26/ {sub(/[-+].*/, "", $5); print $5}' |
    sort -u | comm -12 - "$work/exported" | sed "s|^|$src calls the exported |"
done <"$work/objects" >"$work/exported-calls"
if [ -s "$work/exported-calls" ]; then
  cat "$work/exported-calls"
  status=1
fi
[ "$status" -eq 0 ] && echo "every folder calls only downward: ${layers[*]}"
exit "$status"
