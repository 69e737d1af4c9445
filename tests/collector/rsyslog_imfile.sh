#!/usr/bin/env bash
# A real log collector follows the three channel files while several
# processes of several threads write them, rotate them by size and delete the
# oldest rotated files: every line must reach the collector exactly once.
#
#   rsyslog_imfile.sh MODE README WRITER [LAUNCHER...]
#
# MODE is inotify or polling, imfile's two ways of noticing new data. The
# collector is an rsyslogd of its own: foreground, its own work directory and
# pid file, no sockets (no imuxsock, no imklog), and the configuration that
# README shows, imfile on the three files and one output file, with the paths
# of this test. Exit status 77 (skipped) when rsyslogd or its imfile module is
# missing.
set -euo pipefail
mode=$1
readme=$2
writer=$3
shift 3
launcher=("$@")

processes=4
threads=4
max_size=65536 # g_maxLogSize: a file holds about 290 lines
max_files=2    # g_maxLogFileNum: a rotated file is deleted two rotations later

# imfile notices new data by inotify events or by looking every
# pollingInterval seconds, at least one. A file that is created, filled and
# renamed away between two looks is never opened under the name imfile
# follows, and is lost whole; so the writers' pace gives each file a life
# well above the collector's reaction time: about 0.6 s per file with
# inotify, about 2.5 s with the one-second poll.
case $mode in
inotify)
  module=''
  lines=700    # per thread, round robin over the three channels
  pause=8000   # microseconds after each line of a thread
  ;;
polling)
  module='module(load="imfile" mode="polling" pollingInterval="1")'
  lines=280
  pause=45000
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac

rsyslogd=$(command -v rsyslogd || true)
if [ -z "$rsyslogd" ] && [ -x /usr/sbin/rsyslogd ]; then
  rsyslogd=/usr/sbin/rsyslogd
fi
if [ -z "$rsyslogd" ]; then
  echo "rsyslogd is not installed (Debian: apt-get install rsyslog); skipped"
  exit 77
fi
if ! compgen -G '/usr/lib/*/rsyslog/imfile.so' >/dev/null && [ ! -e /usr/lib/rsyslog/imfile.so ]; then
  echo "rsyslog has no imfile module; skipped"
  exit 77
fi

dir=$(mktemp -d)
collector_pid=""
stop_collector() {
  if [ -n "$collector_pid" ]; then
    kill -TERM "$collector_pid" 2>/dev/null || true
    wait "$collector_pid" 2>/dev/null || true
    collector_pid=""
  fi
}
# The log files are read-only after rotation; rm -rf removes them all the same.
trap 'stop_collector; rm -rf "$dir"' EXIT
mkdir "$dir/logs" "$dir/work"
logs=$dir/logs
collected=$dir/collected.log

# The README's configuration with this test's paths (and, for polling, its
# module line); a README that no longer names those paths fails here.
{
  echo "global(workDirectory=\"$dir/work\")"
  awk '/^<!-- rsyslog configuration -->$/ { marked = 1; next }
    marked && /^```/ { if (inside) exit; inside = 1; next }
    inside' "$readme" |
    sed -e "s|/var/log/myagent/tessar_run.log|$logs/brindel_run.log|" \
      -e "s|/var/log/myagent/security/tessar_security.log|$logs/brindel_security.log|" \
      -e "s|/var/log/myagent/tessar_operation.log|$logs/brindel_operation.log|" \
      -e "s|/var/log/collected/tavo.log|$collected|" \
      -e "${module:+s|^module(load=\"imfile\".*|$module|}"
} >"$dir/rsyslog.conf"
for f in "$logs/brindel_run.log" "$logs/brindel_security.log" "$logs/brindel_operation.log" \
  "$collected" ${module:+"$module"}; do
  if ! grep -qF "$f" "$dir/rsyslog.conf"; then
    cat "$dir/rsyslog.conf"
    echo "the README's rsyslog configuration does not have the paths this test replaces"
    exit 1
  fi
done

if ! "$rsyslogd" -N1 -f "$dir/rsyslog.conf" >"$dir/check.out" 2>&1; then
  cat "$dir/check.out"
  echo "rsyslogd refuses the configuration"
  exit 1
fi
"$rsyslogd" -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" >"$dir/rsyslogd.out" 2>&1 &
collector_pid=$!
# imfile reads a file from its start when it first sees it; starting the
# writers before the collector watches would be as good, but waiting for the
# pid file proves that the collector came up.
for _ in $(seq 100); do
  [ -s "$dir/rsyslogd.pid" ] && break
  kill -0 "$collector_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$dir/rsyslogd.pid" ]; then
  cat "$dir/rsyslogd.out"
  echo "rsyslogd did not start"
  exit 1
fi

"${launcher[@]}" "$writer" "$logs" "$processes" "$threads" "$lines" "$max_size" "$max_files" "$pause" \
  >"$dir/writer.out" 2>&1 || {
  cat "$dir/writer.out"
  echo "the writers failed"
  exit 1
}
# The library prints its failures on standard output; there must be none.
if [ -s "$dir/writer.out" ]; then
  cat "$dir/writer.out"
  echo "the writers reported failures"
  exit 1
fi

# Wait until the collector has caught up: every line, or no progress for 15 s.
expected=$((processes * threads * lines))
count=0
idle=0
while [ "$idle" -lt 150 ]; do
  now=$(wc -l <"$collected" 2>/dev/null || echo 0)
  [ "$now" -ge "$expected" ] && break
  if [ "$now" -eq "$count" ]; then
    idle=$((idle + 1))
  else
    idle=0
    count=$now
  fi
  sleep 0.1
done
# A few more polls, so that a duplicate arriving late is seen too.
sleep 2
stop_collector

# Retention kept no more rotated files than it should.
for channel in run security operation; do
  rotated=$(find "$logs" -name "brindel_${channel}.*.log" | wc -l)
  if [ "$rotated" -gt "$max_files" ]; then
    echo "$rotated rotated $channel files are left, more than $max_files"
    exit 1
  fi
done

# Every id once, from the file of its own channel, and nothing else; and each
# channel wrote enough for rotation and retention to have deleted files.
awk -v processes="$processes" -v threads="$threads" -v lines="$lines" \
  -v max_size="$max_size" -v max_files="$max_files" '
  {
    if (match($0, /^(run|security|operation): \[[0-9-]+:[0-9:]+\] \[INFO\] .*\[BRINDEL\] \[id=[0-9]+-[0-9]+-[0-9]+ channel=[a-z]+ [A-Za-z0-9]+\]$/) == 0) {
      if (foreign++ < 5) print "not a line of the writers: " $0
      next
    }
    tag = substr($1, 1, length($1) - 1)
    match($0, /id=[0-9]+-[0-9]+-[0-9]+ channel=[a-z]+/)
    split(substr($0, RSTART, RLENGTH), f, /[= ]/)
    id = f[2]
    if (f[4] != tag && wrong++ < 5) print "id " id " of channel " f[4] " came from the " tag " file"
    seen[id]++
    bytes[tag] += length($0) - length(tag) - 1
  }
  END {
    for (p = 0; p < processes; p++)
      for (t = 0; t < threads; t++)
        for (n = 0; n < lines; n++) {
          id = p "-" t "-" n
          if (!(id in seen)) {
            if (missing++ < 5) print "missing: " id
          } else if (seen[id] > 1) {
            if (doubled++ < 5) print "collected " seen[id] " times: " id
          }
        }
    printf "collected %d lines: %d missing, %d more than once, %d from the wrong file, %d foreign\n",
      NR, missing, doubled, wrong, foreign
    for (tag in bytes) {
      # Each file ends at most max_size bytes long, so this many rotations
      # at least, all but max_files of whose files were deleted.
      rotations = int((bytes[tag] - 1) / max_size)
      printf "%s: %d bytes, at least %d rotations\n", tag, bytes[tag], rotations
      if (rotations < max_files + 2) few = 1
    }
    if (few) print "too few rotations for retention to have deleted files"
    exit (missing || doubled || wrong || foreign || few) ? 1 : 0
  }' "$collected"
