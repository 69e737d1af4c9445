#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the dynamic symbols the library defines with the public names of the
# version script; any extra or missing name fails. Also checks the soname.
set -euo pipefail
lib=$1
map=$2
nm_tool=${NM:-nm}
readelf_tool=${READELF:-readelf}
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*;' |
  tr -d ' ;\t' | sort)
actual=$("$nm_tool" -D --defined-only "$lib" | awk '{print $NF}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported names differ from the version script (< expected, > actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
soname=$("$readelf_tool" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libtavo.so" ]; then
  echo "soname is '$soname', not libtavo.so"
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) public names, soname $soname"
