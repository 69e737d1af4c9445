#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The rulebase that the tavo package ships for rsyslog's mmnormalize parses
# every kind of line the library writes into the fields the line pattern's
# test finds in it: that test (LinePattern and LinePatternText of the logfile
# suite) leaves each line it matched and its fields in a folder, an rsyslogd
# of this test's own follows the three channel files of that folder with
# imfile, hands each line to mmnormalize as the central collector does
# (CHANNEL: FILE LINE and its line feed), and writes the fields it got. No
# line may be left unparsed, and every field must be what the pattern found.
#
#   rsyslog_rulebase.sh RULEBASE LOGFILE_TEST [LAUNCHER...]
#
# Exit status 77 (skipped) when rsyslogd or its imfile or mmnormalize module
# is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=rsyslog_lib.sh
. "$here/rsyslog_lib.sh"
rulebase=$1
logfile_test=$2
shift 2
launcher=("$@")

need_rsyslog imfile mmnormalize

collector_scratch
mkdir "$dir/lines" "$dir/work"

TAVO_LINE_CORPUS=$dir/lines "${launcher[@]}" "$logfile_test" \
  --gtest_filter='EveryKind/LinePattern.*:LinePatternText.*' >"$dir/gtest.out" 2>&1 || {
  cat "$dir/gtest.out"
  echo "the line pattern's test failed"
  exit 1
}
for channel in run security operation; do
  [ -s "$dir/lines/$channel.log" ] || {
    echo "the line pattern's test wrote no $channel line"
    exit 1
  }
done
expected=$(wc -l <"$dir/lines/expected")

# Each record as the line pattern's test writes it: the failures joined
# back into their texts.
cat >"$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir/work")
module(load="imfile" mode="inotify")
module(load="mmnormalize")
input(type="imfile" file="$dir/lines/run.log" tag="run:" ruleset="lines" addMetadata="on")
input(type="imfile" file="$dir/lines/security.log" tag="security:" ruleset="lines" addMetadata="on")
input(type="imfile" file="$dir/lines/operation.log" tag="operation:" ruleset="lines" addMetadata="on")
template(name="line" type="string" string="%syslogtag% %\$!metadata!filename% %msg%\n")
template(name="fields" type="string"
         string="%\$!channel%|%\$!file%|%\$!time%|%\$!level%|%\$!user%|%\$!uid%|%\$!host%|%\$!terminal%|%\$!module%|%\$!message%|%\$.failures%\n")
template(name="unparsed" type="string" string="unparsed: %\$.line%")
ruleset(name="lines") {
  set \$.line = exec_template("line");
  action(type="mmnormalize" rulebase="$rulebase" variable="\$.line")
  if \$parsesuccess == "OK" then {
    set \$.failures = "";
    foreach (\$.f in \$!failures) do {
      set \$.failures = \$.failures & "[LOG] Failed to " & \$.f!text & ".";
    }
    action(type="omfile" file="$dir/fields" template="fields")
  } else {
    action(type="omfile" file="$dir/fields" template="unparsed")
  }
}
CONF
start_collector "$dir/rsyslog.conf"
for _ in $(seq 300); do
  [ "$(wc -l <"$dir/fields" 2>/dev/null || echo 0)" -lt "$expected" ] || break
  sleep 0.1
done
sleep 0.5
stop_collector

if ! diff <(sort "$dir/lines/expected") <(sort "$dir/fields") >"$dir/diff"; then
  cat "$dir/rsyslogd.out"
  echo "< what the line pattern found, > what the rulebase found:"
  cat "$dir/diff"
  exit 1
fi
echo "$expected lines parsed, every field as the line pattern has it"
