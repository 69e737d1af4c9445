#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the proxy example: writes a configuration into a fresh directory,
# starts the proxy, lets four clients ask it for addresses at once, asks for
# a name it lacks and one whose address is unusable, stops it, and checks
# what reached its log files. Exit 0 when everything did what it should.
#
#   run.sh PROXY CLIENT [LAUNCHER...]
#
# LAUNCHER (an emulator, in a cross build) runs both programs. KEEP=1 leaves
# the directory behind, and says where, for a look at the logs.
set -euo pipefail
proxy=$1
client=$2
shift 2
launcher=("$@")
lookups=50

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
  fi
  if [ "${KEEP:-0}" = 1 ]; then
    echo "left in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
fail() {
  echo "proxy example: $*"
  exit 1
}

mkdir -p "$work/logs/security"
cat >"$work/proxy.conf" <<CONF
[TESSAR_LOG]
MaxLogSize=1048576
MaxLogFileNum=2
RunLogPath=$work/logs
SecLogPath=$work/logs/security
OpLogPath=$work/logs

[PROXY]
Socket=$work/proxy.sock

[ROUTES]
edge=192.0.2.1
core=10.0.0.1
gateway=172.16.0.1
backup=198.51.100.7
broken=300.1.1.1
CONF

"${launcher[@]}" "$proxy" "$work/proxy.conf" &
pid=$!
for _ in $(seq 100); do
  [ -S "$work/proxy.sock" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the proxy ended before it listened"
  sleep 0.1
done
[ -S "$work/proxy.sock" ] || fail "the proxy does not listen"

ask() { "${launcher[@]}" "$client" "$work/proxy.sock" "$@"; }
clients=()
for name in edge core gateway backup; do
  ask "$name" "$lookups" >"$work/$name.out" 2>&1 &
  clients+=("$!:$name")
done
declare -A expected=([edge]=192.0.2.1 [core]=10.0.0.1 [gateway]=172.16.0.1 [backup]=198.51.100.7)
for entry in "${clients[@]}"; do
  name=${entry#*:}
  wait "${entry%%:*}" || fail "client $name: $(cat "$work/$name.out")"
  [ "$(cat "$work/$name.out")" = "${expected[$name]}" ] || fail "client $name got $(cat "$work/$name.out")"
done
if out=$(ask missing 2>&1); then
  fail "a name the proxy lacks was answered: $out"
fi
[[ "$out" == *"missing: no value of that name (57)"* ]] || fail "for a missing name: $out"
if out=$(ask broken 2>&1); then
  fail "an unusable address was handed out: $out"
fi
[[ "$out" == *"broken: invalid argument (111)"* ]] || fail "for an unusable address: $out"

ask --stop || fail "the stop was refused"
wait "$pid" || fail "the proxy ended with status $?"
pid=

run=$work/logs/tessar_run.log
operation=$work/logs/tessar_operation.log
security=$work/logs/security/tessar_security.log
grep -q "\[tessar\] \[serving lookups on $work/proxy.sock\]" "$run" || fail "no start line in $run"
grep -q '\[tessar\] \[stopped\]$' "$run" || fail "no stop line in $run"
for name in edge core gateway backup; do
  found=$(grep -c "\[lookup of $name: success\]$" "$operation" || true)
  [ "$found" -eq "$lookups" ] || fail "$found of $lookups lookups of $name logged"
done
grep -q '\[lookup of missing: no value of that name\]$' "$operation" || fail "no failed lookup logged"
grep -q '\[stop requested by a client\]$' "$security" || fail "no stop in $security"
echo "proxy example: $((4 * lookups)) lookups from 4 clients answered and logged"
