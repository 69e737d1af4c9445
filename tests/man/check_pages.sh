#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's manual pages render without a single warning, `man 3 NAME`
# finds a page for every name the library exports, that page lists the name
# in its NAME section (which is what whatis and apropos read), and no page
# lists a name that is neither exported nor an inline function of the header.
#
#   check_pages.sh PAGE_DIR MANPATH MAP HEADER
#
# PAGE_DIR holds the page sources, MANPATH the built manual tree (man3/ with
# the pages and their links), MAP the linker's version script, HEADER tavo.h.
set -euo pipefail
pages=$1
manpath=$2
map=$3
header=$4
export LC_ALL=C.UTF-8 MANOPT= MANPATH= MANWIDTH=80
for tool in groff man lexgrog; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: no $tool (tools/bootstrap.sh installs groff-base and man-db)"
    exit 77
  fi
done
failed=0
fail() {
  echo "$*"
  failed=1
}

for page in "$pages"/*.3; do
  # groff reports problems on standard error and still succeeds. -t runs
  # tables through tbl, as man does for a page that asks for it.
  if ! warnings=$(groff -t -man -Tutf8 -ww -z "$page" 2>&1) || [ -n "$warnings" ]; then
    fail "$(basename "$page") does not render cleanly:"$'\n'"$warnings"
  fi
done

mapfile -t exported < <(sed -n '/global:/,/local:/s/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$map")
[ ${#exported[@]} -gt 0 ] || fail "no exported names in $map"
for name in "${exported[@]}"; do
  if ! file=$(man -M "$manpath" -w 3 "$name" 2>/dev/null); then
    fail "man 3 $name finds no page"
  elif ! lexgrog "$file" | grep -F "\"$name - " >/dev/null; then
    fail "$(basename "$file"), which man 3 $name shows, does not name $name"
  fi
done

for page in "$manpath"/man3/*.3.gz; do
  [ -L "$page" ] && continue
  own=$(basename "$page" .3.gz)
  while read -r name; do
    [ "$name" = "$own" ] && continue
    # Not grep -q: leaving early, it could kill printf with SIGPIPE, which
    # pipefail reports as a failure.
    printf '%s\n' "${exported[@]}" | grep -xF "$name" >/dev/null ||
      grep -qE "^static inline [^(]*\b$name\(" "$header" ||
      fail "$own(3) names $name, which the library does not export"
  done < <(lexgrog "$page" | sed -n 's/^[^"]*"\([^ ]*\) - .*/\1/p')
done

[ "$failed" -eq 0 ] && echo "${#exported[@]} exported names, each with its page"
exit "$failed"
