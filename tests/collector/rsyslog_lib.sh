# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the collector tests share: finding rsyslogd and its modules, taking a
# configuration out of the guide page on collecting logs, and starting an
# rsyslogd of their own.
# Sourced by the tests, which run with set -euo pipefail.

# need_rsyslog MODULE...: sets $rsyslogd, or exits 77 (skipped) when rsyslogd
# or one of the modules is not installed.
need_rsyslog() {
  rsyslogd=$(command -v rsyslogd || true)
  if [ -z "$rsyslogd" ] && [ -x /usr/sbin/rsyslogd ]; then
    rsyslogd=/usr/sbin/rsyslogd
  fi
  if [ -z "$rsyslogd" ]; then
    echo "rsyslogd is not installed (Debian: apt-get install rsyslog); skipped"
    exit 77
  fi
  local module
  for module in "$@"; do
    if ! compgen -G "/usr/lib/*/rsyslog/$module.so" >/dev/null &&
      [ ! -e "/usr/lib/rsyslog/$module.so" ]; then
      echo "rsyslog has no $module module (Debian: rsyslog, rsyslog-relp); skipped"
      exit 77
    fi
  done
}

# readme_block PAGE MARKER: the first fenced block after the line
# "<!-- MARKER -->", without the indentation of a block inside a list item.
readme_block() {
  awk -v marker="<!-- $2 -->" '{ text = $0; sub(/^ +/, "", text) }
    text == marker { marked = 1; next }
    marked && text ~ /^```/ {
      if (inside) exit
      inside = 1
      indent = length($0) - length(text)
      next
    }
    inside { print substr($0, 1, indent) ~ /^ *$/ ? substr($0, indent + 1) : $0 }' "$1"
}

# imfile_config PAGE WORKDIR LOGS COLLECTED [MODULE]: the imfile
# configuration that the guide page PAGE shows, with the three proxy files
# under LOGS, the output file COLLECTED and, when given, MODULE in place of
# its module line.
imfile_config() {
  local page=$1 work=$2 logs=$3 collected=$4 module=${5:-}
  echo "global(workDirectory=\"$work\")"
  readme_block "$page" "rsyslog configuration" |
    sed -e "s|/var/log/myagent/tessar_run.log|$logs/brindel_run.log|" \
      -e "s|/var/log/myagent/security/tessar_security.log|$logs/brindel_security.log|" \
      -e "s|/var/log/myagent/tessar_operation.log|$logs/brindel_operation.log|" \
      -e "s|/var/log/collected/tavo.log|$collected|" \
      -e "${module:+s|^module(load=\"imfile\".*|$module|}"
}

# require_in FILE TEXT...: fails, showing FILE, unless it holds every TEXT;
# a page that no longer names what a test replaces fails here.
require_in() {
  local file=$1 text
  shift
  for text in "$@"; do
    if ! grep -qF -- "$text" "$file"; then
      cat "$file"
      echo "$file does not have \"$text\", which this test puts in"
      exit 1
    fi
  done
}

# check_config CONFIG: rsyslogd's own validation of a configuration.
check_config() {
  if ! "$rsyslogd" -N1 -f "$1" >"$1.check" 2>&1; then
    cat "$1.check"
    echo "rsyslogd refuses $1"
    exit 1
  fi
}

# start_rsyslogd CONFIG PIDFILE LOG: starts an rsyslogd in the foreground in
# the background, sets $started_pid, and returns once it has written its pid
# file (at most 20 s; 1 when it did not).
start_rsyslogd() {
  rm -f "$2"
  "$rsyslogd" -n -f "$1" -i "$2" >>"$3" 2>&1 &
  started_pid=$!
  local _
  for _ in $(seq 200); do
    [ -s "$2" ] && return 0
    kill -0 "$started_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$3"
  echo "rsyslogd with $1 did not start"
  return 1
}

# stop_pid PID [SIGNAL]: signals a process this test started and waits for
# it (at most 30 s, then SIGKILL); nothing when PID is empty.
stop_pid() {
  local pid=$1 signal=${2:-TERM} _
  [ -n "$pid" ] || return 0
  kill "-$signal" "$pid" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# collector_scratch: makes the test's scratch folder, dir; on exit the
# collector the test started (its pid in collector_pid) is stopped and the
# folder removed, read-only rotated files and all.
collector_scratch() {
  dir=$(mktemp -d)
  collector_pid=""
  trap 'stop_collector; rm -rf "$dir"' EXIT
}

# stop_collector: stops the collector the test started, if it still runs.
stop_collector() {
  stop_pid "$collector_pid"
  collector_pid=""
}

# start_collector CONFIG: checks CONFIG and starts the test's collector on
# it, its output in the scratch folder.
start_collector() {
  check_config "$1"
  start_rsyslogd "$1" "$dir/rsyslogd.pid" "$dir/rsyslogd.out"
  collector_pid=$started_pid
}
