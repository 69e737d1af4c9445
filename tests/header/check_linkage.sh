#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_linkage.sh LIB [hardened]
# Fails unless libc.so.6 is the only library LIB needs: hosts load it into
# processes that may carry no C++ runtime. The dynamic loader may stand
# beside it only for the stack protector's guard value, which lives there on
# AArch64; anything else taken from it fails, __tls_get_addr above all (the
# call that thread-local data outside the initial-exec model makes). With
# "hardened", also fails unless
# LIB is bound at load (BIND_NOW), has a read-only relocation segment
# (GNU_RELRO) and a stack that is not executable, calls __stack_chk_fail
# (stack protection) and imports at least one fortified *_chk call.
# READELF names the readelf of the target in a cross build.
set -euo pipefail
lib=$1
readelf_tool=${READELF:-readelf}
problems=()

needed=$("$readelf_tool" -dW "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
others=$(tr ' ' '\n' <<<"$needed" | grep -Ev '^(libc\.so\.6|ld-linux[-a-z0-9_]*\.so\.[0-9]+)$' |
  paste -sd ' ' || true)
[[ " $needed " == *" libc.so.6 "* ]] && [ -z "$others" ] ||
  problems+=("NEEDED is '$needed': libc.so.6 (and the dynamic loader) alone expected")
imports=$("$readelf_tool" --dyn-syms -W "$lib" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
tls=$(grep -Ex '_{2,3}tls_(get_addr|get_offset|desc)' <<<"$imports" | paste -sd ' ' || true)
[ -z "$tls" ] ||
  problems+=("imports $tls: thread-local data outside the initial-exec model, a call into the dynamic loader")
if grep -Eq '(^| )ld-linux' <<<"$needed" && ! grep -qx '__stack_chk_guard' <<<"$imports"; then
  problems+=("needs the dynamic loader without the stack guard that alone may bring it in")
fi

if [ "${2:-}" = hardened ]; then
  "$readelf_tool" -dW "$lib" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    problems+=("no BIND_NOW: symbols are bound lazily")
  segments=$("$readelf_tool" -lW "$lib")
  grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no GNU_RELRO segment")
  stack=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' <<<"$segments")
  [ -n "$stack" ] && [[ "$stack" != *E* ]] || problems+=("stack flags '$stack': executable or unknown")
  grep -qx '__stack_chk_fail' <<<"$imports" || problems+=("no __stack_chk_fail: no stack protection")
  grep -Eqx '__[a-z0-9_]+_chk' <<<"$imports" || problems+=("no *_chk import: no fortified calls")
fi

if [ ${#problems[@]} -gt 0 ]; then
  printf "$lib: %s\n" "${problems[@]}"
  exit 1
fi
echo "$lib: needs $needed${2:+, hardened ($(grep -Ex '__[a-z0-9_]+_chk' <<<"$imports" | paste -sd ' '))}"
