#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What tavo.hpp refuses to build: Set and Get of a type that is none of the
# seven kinds, which stops with a static_assert naming them, and a Result or
# Expected that is dropped unseen, which warns. Each snippet is compiled on
# its own; a control snippet must build, so that a broken harness cannot pass.
#
#   check_refused_uses.sh CXX INCLUDE_DIR STANDARD
set -euo pipefail
cxx=$1
include=$2
std=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kinds='char, short, int, unsigned (32-bit), long or long long (64-bit), float, double'
failed=0

# compile NAME EXPECT CODE: EXPECT is "builds" or a text the diagnostics hold.
compile() {
  local name=$1 expect=$2 code=$3
  printf '#include <tavo.hpp>\n#include <cstddef>\n#include <cstdint>\nint f(tavo::List &list) {\n%s\nreturn 0;\n}\n' \
    "$code" >"$work/$name.cpp"
  if "$cxx" "-std=c++$std" -fsyntax-only -Werror=unused-result -I "$include" "$work/$name.cpp" \
    >"$work/$name.out" 2>&1; then
    if [ "$expect" != builds ]; then
      echo "$name: builds, but should be refused with: $expect"
      failed=1
    fi
  elif [ "$expect" = builds ]; then
    cat "$work/$name.out"
    echo "$name: refused, but should build"
    failed=1
  elif ! grep -qF -- "$expect" "$work/$name.out"; then
    cat "$work/$name.out"
    echo "$name: refused without: $expect"
    failed=1
  fi
}

compile Control builds 'if (!list.Set("n", 1)) return 1; return list.Get<int>("n").value_or(0);'
compile SetBool "tavo::List::Set takes the seven kinds of the C interface, by these types only: $kinds" \
  'if (!list.Set("n", true)) return 1;'
compile SetByte "tavo::List::Set takes the seven kinds" 'if (!list.Set("n", std::uint8_t{1})) return 1;'
compile GetSize "tavo::List::Get takes the seven kinds of the C interface, by these types only: $kinds" \
  'return static_cast<int>(list.Get<std::size_t>("n").value_or(0));'
compile DroppedResult "nodiscard" 'list.Set("n", 1);'
compile DroppedExpected "nodiscard" 'list.Get<int>("n");'
exit "$failed"
