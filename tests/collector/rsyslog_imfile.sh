#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A real log collector follows the three channel files while several
# processes of several threads write them, rotate them by size and delete the
# oldest rotated files: every line must reach the collector exactly once.
#
#   rsyslog_imfile.sh MODE PAGE WRITER [LAUNCHER...]
#
# MODE is inotify or polling, imfile's two ways of noticing new data. The
# collector is an rsyslogd of its own: foreground, its own work directory and
# pid file, no sockets (no imuxsock, no imklog), and the configuration that
# the guide page PAGE shows, imfile on the three files and one output file,
# with the paths of this test. Exit status 77 (skipped) when rsyslogd or its imfile module is
# missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=rsyslog_lib.sh
. "$here/rsyslog_lib.sh"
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

need_rsyslog imfile

collector_scratch
mkdir "$dir/logs" "$dir/work"
logs=$dir/logs
collected=$dir/collected.log

# The page's configuration with this test's paths (and, for polling, its
# module line); a page that no longer names those paths fails here.
imfile_config "$readme" "$dir/work" "$logs" "$collected" "$module" >"$dir/rsyslog.conf"
require_in "$dir/rsyslog.conf" "$logs/brindel_run.log" "$logs/brindel_security.log" \
  "$logs/brindel_operation.log" "$collected"
[ -z "$module" ] || require_in "$dir/rsyslog.conf" "$module"
check_config "$dir/rsyslog.conf"
# imfile reads a file from its start when it first sees it; starting the
# writers before the collector watches would be as good, but waiting for the
# pid file proves that the collector came up.
start_rsyslogd "$dir/rsyslog.conf" "$dir/rsyslogd.pid" "$dir/rsyslogd.out"
collector_pid=$started_pid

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

# Every id once, from the file of its own channel, and nothing else.
awk -f "$here/collected_lines.awk" -v processes="$processes" -v threads="$threads" \
  -v lines="$lines" -v max_size="$max_size" -v max_files="$max_files" "$collected"
