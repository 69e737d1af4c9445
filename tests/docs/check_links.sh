#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The guide holds together: every link between the README and the pages of
# docs/ names a file that exists and, after a #, a heading of that file, and
# every page of docs/ is reachable from the README. Text moves between pages;
# a link left behind fails here rather than in a reader's browser.
#
#   check_links.sh SOURCE_DIR
set -euo pipefail
cd "$1"
failed=0
fail() {
  echo "$*"
  failed=1
}

# links FILE: each link target outside fenced blocks and code spans, one a line.
links() {
  # shellcheck disable=SC2016 # the backquotes are Markdown's, not the shell's
  awk '/^ *```/ { fenced = !fenced; next } !fenced' "$1" | sed 's/`[^`]*`//g' |
    grep -o '\]([^)]*)' | sed 's/^](//; s/)$//' || true
}

# anchors FILE: the anchors of its headings, as the usual Markdown renderers
# make them (lower case, punctuation dropped, blanks as hyphens).
anchors() {
  awk '/^ *```/ { fenced = !fenced; next } !fenced && /^#+ /' "$1" |
    sed 's/^#* //' | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

pages=(README.md docs/*.md)
[ -e "${pages[1]}" ] || fail "docs/ has no pages"
checked=0
for page in "${pages[@]}"; do
  while read -r target; do
    case $target in
      http://* | https://* | mailto:*) continue ;;
    esac
    checked=$((checked + 1))
    file=${target%%#*}
    anchor=
    [ "$file" = "$target" ] || anchor=${target#*#}
    if [ -z "$file" ]; then
      file=$page
    else
      file=$(dirname "$page")/$file
    fi
    if [ ! -e "$file" ]; then
      fail "$page links to $target: no file $file"
    elif [ -n "$anchor" ] && ! anchors "$file" | grep -qxF -- "$anchor"; then
      fail "$page links to $target: $file has no heading #$anchor"
    fi
  done < <(links "$page")
done
[ "$checked" -gt 0 ] || fail "no links found in ${pages[*]}"

readme_links=$(links README.md)
for page in docs/*.md; do
  grep -qxF -- "$page" <<<"$readme_links" || fail "the README does not link to $page"
done
exit "$failed"
