#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# libtavo.a defines as global exactly the public names of the version script,
# and no internal name of the library can be linked to from outside it.
#
#   check_archive.sh ARCHIVE WHOLE_OBJECT MAP CC
#
# WHOLE_OBJECT is the archive's object before its internal names were made
# local: its global names beyond the map are the library's internal ones. A
# host program linked with the archive must not find any of them (the linker
# is asked to require each), while it does find every public name; the
# second link shows that the first fails for the right reason.
set -euo pipefail
archive=$1
whole=$2
map=$3
cc=$4
nm_tool=${NM:-nm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

public=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' |
  tr -d ' ;\t' | sort)
globals() {
  "$nm_tool" -g --defined-only "$1" | awk 'NF == 3 {print $3}' | sort -u
}
actual=$(globals "$archive")
if [ "$public" != "$actual" ]; then
  echo "global names of $archive differ from the version script (< expected, > actual):"
  diff <(echo "$public") <(echo "$actual") || true
  exit 1
fi

mapfile -t internal < <(comm -13 <(echo "$public") <(globals "$whole"))
if [ ${#internal[@]} -eq 0 ]; then
  echo "$whole has no internal global name, so nothing here shows they are hidden"
  exit 1
fi

echo 'int main(void) { return 0; }' >"$work/host.c"
require=()
for name in "${internal[@]}"; do
  require+=("-Wl,--require-defined=$name")
done
if "$cc" "$work/host.c" "$archive" "${require[@]}" -o "$work/host" 2>"$work/internal.log"; then
  echo "a host linked with $archive found the library's internal names"
  exit 1
fi
missing=0
for name in "${internal[@]}"; do
  if ! grep -qF "\`$name'" "$work/internal.log"; then
    echo "the internal name $name is reachable from a host"
    missing=1
  fi
done
if [ "$missing" -ne 0 ]; then
  cat "$work/internal.log"
  exit 1
fi

require=()
while read -r name; do
  require+=("-Wl,--require-defined=$name")
done <<<"$public"
if ! "$cc" "$work/host.c" "$archive" "${require[@]}" -pthread -o "$work/host" 2>"$work/public.log"; then
  cat "$work/public.log"
  echo "a host linked with $archive does not find every public name"
  exit 1
fi
echo "libtavo.a: $(echo "$public" | wc -l) public names global, ${#internal[@]} internal ones local"
