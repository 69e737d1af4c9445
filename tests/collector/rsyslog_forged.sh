#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A message that carries a forged entry after a line feed reaches the
# collector as the one message it is, with the line feed and the escape
# written as '#' and three octal digits, and no second message.
#
#   rsyslog_forged.sh PAGE WRITER [LAUNCHER...]
#
# The collector is an rsyslogd of its own with the README's imfile
# configuration that the guide page PAGE shows, as in rsyslog_imfile.sh. Exit status 77 (skipped) when
# rsyslogd or its imfile module is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=rsyslog_lib.sh
. "$here/rsyslog_lib.sh"
page=$1
writer=$2
shift 2
launcher=("$@")

need_rsyslog imfile

collector_scratch
mkdir "$dir/logs" "$dir/work"
logs=$dir/logs
collected=$dir/collected.log
imfile_config "$page" "$dir/work" "$logs" "$collected" >"$dir/rsyslog.conf"
require_in "$dir/rsyslog.conf" "$logs/brindel_security.log" "$collected"
start_collector "$dir/rsyslog.conf"

"${launcher[@]}" "$writer" "$logs" >"$dir/writer.out" 2>&1 || {
  cat "$dir/writer.out"
  echo "the writer failed"
  exit 1
}
for _ in $(seq 150); do
  [ -s "$collected" ] && break
  sleep 0.1
done
# Time for a second message to arrive, were there one.
sleep 2
stop_collector

forged='security: [2027-01-02-19:00:00]'
want="login refused for user bob]#012[2027-01-02-19:00:00] [INFO] [BRINDEL] [login accepted for root#033[2J]"
if [ "$(wc -l <"$collected")" -ne 1 ] || ! grep -qF -- "$want" "$collected"; then
  echo "collected, expected one message ending in: $want"
  cat -A "$collected"
  exit 1
fi
if grep -qF -- "$forged" "$collected"; then
  echo "the forged entry arrived as a message of its own"
  exit 1
fi
