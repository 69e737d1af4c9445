#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The lines of a machine reach a central collector over the network with
# nothing lost while that collector, the connection or the machine's own
# collector fails: a sender rsyslogd follows the three channel files with
# imfile and forwards them by RELP through a disk-assisted queue to a receiver
# rsyslogd, which files them under what the connection proves of the machine.
# Both run the configurations of the guide page PAGE (with this test's
# paths), while four processes of four threads write, rotate and delete the
# files.
#
#   rsyslog_relp.sh CASE PAGE WRITER [LAUNCHER...]
#
# CASE receiver: the receiver is killed (SIGKILL) and started again twice, the
# second time once the sender's queue has gone to disk, and the connection is
# cut once for a few seconds by an nftables rule.
# CASE sender: the sender is stopped (SIGTERM) and started again twice; its
# queue and imfile's state files let it go on where it stopped.
# CASE impostor: nothing fails, and a second sender from another address
# claims the machine's host name; its lines must land in its own address's
# file, none in the machine's.
# CASE tls: nothing fails, and the two talk TLS with the page's options and
# certificates that the test makes with openssl; a second machine, with a
# valid certificate of its own, sends to the first machine's listener, which
# must refuse it, and to its own, which files its lines under its name.
# CASE database: nothing fails, and the receiver is the page's that parses
# each line with the tavo package's rulebase and stores its fields in
# PostgreSQL, in a cluster the test starts under its folder as user 65534;
# what the table holds is checked with SQL. Needs root, which alone can
# start the database as another user than itself.
#
# Every line must arrive, from the file of its own channel. RELP sends a
# message again when its acknowledgement was lost with the connection, so
# some lines may arrive twice; they are counted and printed, and more than the
# protocol's window per broken connection fails the test (a collector reading
# a file again).
#
# Everything runs in a network and pid namespace of the test's own: the
# collectors talk over 127.0.0.1, the cut touches no other traffic, and
# whatever the test leaves running dies with the namespace. Exit status 77
# (skipped) when rsyslogd, its imfile, omrelp or imrelp module, nft, the
# namespaces or, for tls, openssl are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=rsyslog_lib.sh
. "$here/rsyslog_lib.sh"
case=$1
readme=$2
writer=$3
shift 3
launcher=("$@")
# The database case's rulebase and table, as the tavo package ships them.
rulebase=$here/../../tools/rsyslog/tavo.rulebase
schema=$here/../../tools/rsyslog/tavo_lines.sql

processes=4
threads=4
max_files=2 # g_maxLogFileNum
# The pace of the imfile test in inotify mode, 8 ms after each line of a
# thread, so that a file lives well above imfile's reaction time.
pause=8000
case $case in
receiver)
  lines=1500     # per thread: about 15 s of writing
  max_size=65536 # a file lives about half a second
  min_rotations=$((max_files + 2))
  ;;
sender)
  # imfile follows only the active names: a file that rotates while the
  # sender is stopped is not read to its end. Each file lives about 7 s
  # here, and the sender stops when none is about to rotate; enough lines
  # for three rotations, the first of whose files retention deletes.
  lines=3600
  min_rotations=$((max_files + 1))
  max_size=1048576
  ;;
impostor | tls | database)
  lines=300 # about 3 s, enough for retention to delete files
  max_size=65536
  min_rotations=$((max_files + 2))
  ;;
*)
  echo "unknown case $case"
  exit 2
  ;;
esac
port=2514 # the page's

need_rsyslog imfile omrelp imrelp
tools=(nft ip unshare)
[ "$case" != tls ] || tools+=(openssl)
[ "$case" != database ] || tools+=(psql setpriv)
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (Debian: nftables, iproute2, util-linux, openssl, postgresql); skipped"
    exit 77
  fi
done
if [ "$case" = database ]; then
  need_rsyslog mmnormalize ompgsql
  # Debian keeps the server's programs out of PATH, one folder a version.
  pg_bin=$(dirname "$(command -v initdb 2>/dev/null ||
    compgen -G '/usr/lib/postgresql/*/bin/initdb' | sort -V | tail -n 1 || true)")
  if [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/pg_ctl" ]; then
    echo "PostgreSQL's initdb and pg_ctl are not installed (Debian: postgresql); skipped"
    exit 77
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "PostgreSQL runs only as an ordinary user, which only root can start it as; skipped"
    exit 77
  fi
fi

# Into the namespaces: pid 1 of its own pid namespace, so that when the test
# ends in any way, the kernel kills every process left in it.
namespaces=(--net --pid --fork --kill-child --mount-proc)
# Without root, a user namespace of its own grants what these need.
[ "$(id -u)" -eq 0 ] || namespaces=(--user --map-root-user "${namespaces[@]}")
if [ "${TAVO_RELP_NAMESPACE:-}" != 1 ] || [ "$$" -ne 1 ]; then
  if ! unshare "${namespaces[@]}" true 2>/dev/null; then
    echo "cannot make a network and pid namespace (needs root or user namespaces); skipped"
    exit 77
  fi
  TAVO_RELP_NAMESPACE=1 exec unshare "${namespaces[@]}" "$0" "$case" "$readme" "$writer" \
    "${launcher[@]}"
fi
ip link set lo up
if ! nft list tables >/dev/null 2>&1; then
  echo "nftables does not work in the namespace; skipped"
  exit 77
fi

dir=$(mktemp -d)
sender_pid=""
receiver_pid=""
writer_pid=""
other_pids=()
pg=""
cleanup() {
  set +e
  # The writer is its own process group: its children die with it.
  [ -z "$writer_pid" ] || kill -KILL -- "-$writer_pid" 2>/dev/null
  [ -z "$writer_pid" ] || wait "$writer_pid" 2>/dev/null
  stop_pid "$sender_pid" KILL
  stop_pid "$receiver_pid" KILL
  for pid in "${other_pids[@]}"; do
    stop_pid "$pid" KILL
  done
  [ -z "$pg" ] || as_db "$pg_bin/pg_ctl" -D "$pg/data" -m immediate stop >/dev/null 2>&1
  [ -z "$pg" ] || rm -rf "$pg"
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mkdir "$dir/logs" "$dir/sender" "$dir/receiver" "$dir/central"
logs=$dir/logs
# The receiver's folder, one file per machine: named after the address the
# sender connects from, or with TLS after its listener's certificate name.
machine=127.0.0.1
[ "$case" != tls ] || machine=web-7.example.net
central=$dir/central/$machine.log

# with_tls NAME: the page's configuration NAME, and for the tls case with
# the lines of "NAME tls" in place of the lines they stand for: the module
# line that loads the same module, and the first line of the action or input
# of the same type.
with_tls() {
  if [ "$case" != tls ]; then
    readme_block "$readme" "$1"
    return
  fi
  readme_block "$readme" "$1 tls" >"$dir/$1 tls"
  readme_block "$readme" "$1" | awk -v tls="$dir/$1 tls" '
    # A statement and its first parameter, such as module(load="omrelp".
    function key(line) {
      sub(/^ +/, "", line)
      return match(line, /^[a-z]+\([a-z]+="[^"]*"/) ? substr(line, 1, RLENGTH) : ""
    }
    BEGIN {
      while ((getline line < tls) > 0) {
        if (line ~ /^ *[a-z]+\(/) { k = key(line); keys[++n] = k }
        part[k] = part[k] (k in part ? "\n" : "") line
      }
    }
    { k = key($0) }
    k in part { print part[k]; used[k] = 1; next }
    { print }
    END { for (i = 1; i <= n; i++) if (!(keys[i] in used)) { print "no line for " keys[i] > "/dev/stderr"; exit 1 } }'
}
# A CA, and the certificates of the page's names that it signed.
make_certificates() {
  local tls=$dir/tls name
  mkdir "$tls"
  if ! openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavo test CA" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>"$tls/openssl.out"; then
    cat "$tls/openssl.out"
    echo "openssl made no CA"
    exit 1
  fi
  for name in web-7 web-8 central; do
    if ! openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$name.example.net" \
      -addext "subjectAltName=DNS:$name.example.net" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
      -keyout "$tls/$name.key" -out "$tls/$name.pem" 2>"$tls/openssl.out"; then
      cat "$tls/openssl.out"
      echo "openssl made no certificate for $name"
      exit 1
    fi
  done
}

# sender_config WORK LOGS: the page's sender configuration with this test's
# paths, its work directory WORK and its three files in LOGS.
sender_config() {
  echo "global(workDirectory=\"$1\")"
  with_tls "rsyslog sender" |
    sed -e "s|/etc/rsyslog.d/tls/|$dir/tls/|g" \
      -e "s|/var/log/myagent/tessar_run.log|$2/brindel_run.log|" \
      -e "s|/var/log/myagent/security/tessar_security.log|$2/brindel_security.log|" \
      -e "s|/var/log/myagent/tessar_operation.log|$2/brindel_operation.log|" \
      -e "s|target=\"central.example.net\"|target=\"127.0.0.1\"|"
}
# The page's configurations with this test's paths; a page that no
# longer names those paths fails here.
sender_config "$dir/sender" "$logs" >"$dir/sender.conf"
require_in "$dir/sender.conf" "$logs/brindel_run.log" "$logs/brindel_security.log" \
  "$logs/brindel_operation.log" 'target="127.0.0.1"' "port=\"$port\"" 'queue.filename=' \
  'template="tavoForward"'
if [ "$case" = database ]; then
  {
    echo "global(workDirectory=\"$dir/receiver\")"
    readme_block "$readme" "rsyslog receiver database" |
      sed -e "s|/usr/share/tavo/rsyslog/tavo.rulebase|$rulebase|" \
        -e 's|server="db.example.net"|server="127.0.0.1"|'
  } >"$dir/receiver.conf"
  # shellcheck disable=SC2016 # rsyslog's variables, not the shell's
  require_in "$dir/receiver.conf" "$rulebase" 'server="127.0.0.1"' "port=\"$port\"" \
    'set $.machine = $fromhost-ip;'
else
  {
    echo "global(workDirectory=\"$dir/receiver\")"
    with_tls "rsyslog receiver" |
      sed -e "s|/etc/rsyslog.d/tls/|$dir/tls/|g" -e "s|/var/log/central/|$dir/central/|"
  } >"$dir/receiver.conf"
  require_in "$dir/receiver.conf" "$dir/central/" "port=\"$port\""
fi
if [ "$case" = tls ]; then
  make_certificates
  require_in "$dir/sender.conf" 'tls="on"' "$dir/tls/ca.pem" "$dir/tls/web-7.pem" \
    "$dir/tls/web-7.key"
  require_in "$dir/receiver.conf" 'tls="on"' "$dir/tls/ca.pem" "$dir/tls/central.pem" \
    "$dir/tls/central.key" '%inputname%' 'permittedPeer=["web-7.example.net"]' \
    'permittedPeer=["web-8.example.net"]' 'port="2515"'
elif [ "$case" != database ]; then
  require_in "$dir/receiver.conf" '%fromhost-ip%'
fi
check_config "$dir/sender.conf"
check_config "$dir/receiver.conf"

start_receiver() {
  start_rsyslogd "$dir/receiver.conf" "$dir/receiver.pid" "$dir/receiver.out"
  receiver_pid=$started_pid
}
start_sender() {
  start_rsyslogd "$dir/sender.conf" "$dir/sender.pid" "$dir/sender.out"
  sender_pid=$started_pid
}
fail() {
  for f in "$dir"/*.out; do
    [ ! -s "$f" ] || { echo "--- $(basename "$f")"; tail -n 30 "$f"; }
  done
  echo "$*"
  exit 1
}

expected=$((processes * threads * lines))
# The lines of the machine as the receiver stored them: the machine's
# central file, or the database's rows as such a file would hold them.
central_lines() {
  if [ "$case" = database ]; then
    sql -c "SELECT line FROM tavo_lines WHERE machine = '127.0.0.1' ORDER BY id" 2>/dev/null ||
      true
  else
    cat "$central" 2>/dev/null || true
  fi
}
# How many ids have arrived, each counted once.
arrived() {
  central_lines | awk 'match($0, / \[id=[0-9]+-[0-9]+-[0-9]+ /) {
    if (!seen[substr($0, RSTART, RLENGTH)]++) n++ } END { print n + 0 }'
}
# wait_arrived PERCENT: until that share of the lines has arrived; 1 when
# none arrive for 60 s.
wait_arrived() {
  local want=$((expected * $1 / 100)) last=-1 idle=0 now
  while now=$(arrived) && [ "$now" -lt "$want" ]; do
    if [ "$now" -eq "$last" ]; then
      idle=$((idle + 1))
      if [ "$idle" -ge 120 ]; then
        echo "no line arrived for 60 s, $now of $expected so far"
        return 1
      fi
    else
      idle=0
      last=$now
    fi
    sleep 0.5
  done
}
# start_other_sender NAME SED...: another sender, of the page's
# configuration changed by the sed expressions SED, which follows the three
# files that the caller has left in $dir/NAME/logs.
start_other_sender() {
  local name=$1
  shift
  sender_config "$dir/$name" "$dir/$name/logs" | sed "$@" >"$dir/$name.conf"
  check_config "$dir/$name.conf"
  start_rsyslogd "$dir/$name.conf" "$dir/$name.pid" "$dir/$name.out"
  other_pids+=("$started_pid")
}
# Senders that are not the machine: for each the file its lines must land in
# (or "nowhere") and the mark in their ids.
impostor_files=()
impostor_marks=()
impostor_lines=50 # in each of the three files
# start_impostor NAME FILE SED...: another sender (start_other_sender) whose
# files hold lines with ids marked NAME, which must land in FILE of the
# receiver's folder, or with FILE "nowhere" in none.
start_impostor() {
  local name=$1 file=$2 channel n
  shift 2
  mkdir "$dir/$name" "$dir/$name/logs"
  for channel in run security operation; do
    for n in $(seq "$impostor_lines"); do
      printf '[2027-01-02-19:00:00] [INFO] [BRINDEL] [id=%s-%d channel=%s]\n' "$name" "$n" \
        "$channel"
    done >"$dir/$name/logs/brindel_$channel.log"
  done
  start_other_sender "$name" "$@"
  impostor_files+=("$file")
  impostor_marks+=("$name")
}
# marked MARK FILE: how many ids marked MARK FILE holds, each counted once.
marked() {
  awk -v mark="$1" 'match($0, "\\[id=" mark "-[0-9]+ channel=[a-z]+\\]") {
    if (!seen[substr($0, RSTART, RLENGTH)]++) n++ } END { print n + 0 }' "$2" 2>/dev/null ||
    echo 0
}
# check_impostors: each impostor's lines landed whole in its own file, and
# none anywhere else.
check_impostors() {
  local i want=$((impostor_lines * 3)) _ file other
  for i in "${!impostor_marks[@]}"; do
    file=${impostor_files[$i]}
    if [ "$file" != nowhere ]; then
      for _ in $(seq 600); do
        [ "$(marked "${impostor_marks[$i]}" "$dir/central/$file")" -lt "$want" ] || break
        sleep 0.1
      done
      [ "$(marked "${impostor_marks[$i]}" "$dir/central/$file")" -eq "$want" ] ||
        fail "$(marked "${impostor_marks[$i]}" "$dir/central/$file") of the $want lines of ${impostor_marks[$i]} landed in $file"
    fi
    # A refused sender must have tried: the receiver names the certificate
    # it refused.
    if [ "$file" = nowhere ] && ! grep -q "\[$port\].*authentication.*web-8\.example\.net" \
      "$dir/receiver.out"; then
      fail "the receiver refused no certificate of web-8.example.net at port $port"
    fi
    for other in "$dir"/central/*; do
      [ "$(basename "$other")" != "$file" ] || continue
      [ "$(marked "${impostor_marks[$i]}" "$other")" -eq 0 ] ||
        fail "lines of ${impostor_marks[$i]} landed in $(basename "$other")"
    done
  done
}

# kill_receiver [spill]: kills the receiver and starts it again a second
# later, or with "spill" once the sender's queue has gone to disk (at most
# 60 s).
kill_receiver() {
  echo "receiver killed at $(arrived) of $expected lines"
  stop_pid "$receiver_pid" KILL
  receiver_pid=""
  sleep 1
  if [ "${1:-}" = spill ]; then
    local _
    for _ in $(seq 600); do
      compgen -G "$dir/sender/tavo_fwd.0*" >/dev/null && break
      sleep 0.1
    done
    compgen -G "$dir/sender/tavo_fwd.0*" >/dev/null ||
      fail "the sender's queue did not go to disk within 60 s"
    # A little more, so that it spills more than its first few messages.
    sleep 1
    echo "sender's queue on disk: $(cat "$dir"/sender/tavo_fwd.0* | wc -c) bytes"
  fi
  start_receiver
}
cut_connection() {
  echo "connection cut at $(arrived) of $expected lines"
  nft -f - <<EOF
table inet tavo_cut {
  chain input {
    type filter hook input priority 0; policy accept;
    tcp dport $port drop
    tcp sport $port drop
  }
}
EOF
  sleep 4
  nft delete table inet tavo_cut
  echo "connection back at $(arrived) of $expected lines"
}
# Sizes and inodes of the three active files.
active_files() {
  stat -c '%s %i' "$logs/brindel_run.log" "$logs/brindel_security.log" \
    "$logs/brindel_operation.log" 2>/dev/null
}
# room_for SECONDS: at the rate they grow now, none of the active files
# reaches the size limit within that time.
room_for() {
  local before after
  before=$(active_files) || return 1
  sleep 0.5
  after=$(active_files) || return 1
  paste <(echo "$before") <(echo "$after") | awk -v limit="$max_size" -v seconds="$1" '
    $2 != $4 { exit 1 }
    { rate = ($3 - $1) * 2; if ($3 + rate * seconds >= limit) exit 1 }'
}
restart_sender() {
  local _ inodes
  for _ in $(seq 120); do
    room_for 3 && break
  done
  room_for 3 || fail "the files never had 3 s of room left within 60 s"
  inodes=$(active_files | cut -d' ' -f2)
  echo "sender stopped at $(arrived) of $expected lines"
  local stopped=$SECONDS
  stop_pid "$sender_pid" TERM
  sender_pid=""
  # The writers go on meanwhile, so that imfile's state files must say where
  # to go on.
  sleep 0.5
  start_sender
  if [ "$(active_files | cut -d' ' -f2)" != "$inodes" ]; then
    fail "a file rotated in the $((SECONDS - stopped)) s the sender was stopped; imfile cannot read it to its end"
  fi
}

# The database of the database case: a cluster of the test's own, run as
# 65534 (PostgreSQL refuses root), on 127.0.0.1 of the namespace, with the
# table of the tavo package and a role that may only add rows, as the page
# has it. Skipped, with what PostgreSQL said, where it cannot start.
as_db() {
  setpriv --reuid=65534 --regid=65534 --clear-groups env LC_ALL=C "$@"
}
sql() {
  psql -h 127.0.0.1 -U postgres -d tavo -v ON_ERROR_STOP=1 -Atq "$@"
}
start_database() {
  pg=$(mktemp -d)
  chown 65534:65534 "$pg"
  if ! as_db "$pg_bin/initdb" -D "$pg/data" -U postgres --auth=trust -E UTF8 \
    >"$pg/initdb.out" 2>&1; then
    tail -n 20 "$pg/initdb.out"
    echo "PostgreSQL's initdb failed as user 65534; skipped"
    exit 77
  fi
  if ! as_db "$pg_bin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -c port=5432 -c unix_socket_directories=$pg" start \
    >"$pg/pg_ctl.out" 2>&1; then
    tail -n 20 "$pg/pg_ctl.out" "$pg/server.log"
    echo "PostgreSQL did not start in the namespace; skipped"
    exit 77
  fi
  psql -h 127.0.0.1 -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE rsyslog LOGIN" -c "CREATE DATABASE tavo" >"$pg/psql.out" 2>&1 &&
    sql -f "$schema" >>"$pg/psql.out" 2>&1 &&
    sql -c 'GRANT INSERT ON tavo_lines TO rsyslog' \
      -c 'GRANT USAGE ON SEQUENCE tavo_lines_id_seq TO rsyslog' >>"$pg/psql.out" 2>&1 || {
    cat "$pg/psql.out"
    fail "the table of $schema could not be made"
  }
}
# check_rows: every row holds the fields of its line, parsed by the rulebase:
# the line put together again from them is the line received.
check_rows() {
  local user uid bad
  user=$(id -un)
  uid=$(id -u)
  bad=$(sql -c "SELECT line FROM tavo_lines WHERE machine = '127.0.0.1' AND NOT (parsed
      AND machine = '127.0.0.1' AND failures IS NULL
      AND channel = substring(message FROM ' channel=([a-z]+) ')
      AND file = '$logs/brindel_' || channel || '.log'
      AND level = 'INFO' AND module = 'BRINDEL' AND logged IS NOT NULL
      AND (channel = 'operation') = (username IS NOT NULL)
      AND (username IS NULL OR (username = '$user' AND uid = '$uid'
        AND host IS NOT NULL AND terminal IS NOT NULL))
      AND line = channel || ': ' || file || ' [' || to_char(logged, 'YYYY-MM-DD-HH24:MI:SS')
        || '] [INFO] ' || coalesce('[' || username || '(' || uid || ')@' || host || '@'
        || terminal || '] ', '') || '[BRINDEL] [' || message || ']') LIMIT 5") ||
    fail "the rows could not be read"
  [ -z "$bad" ] || fail "rows whose fields are not those of their line: $bad"
  # And each line once, which collected_lines.awk has counted from the rows.
  bad=$(sql -c "SELECT count(*) - $expected, count(*) - count(DISTINCT message) FROM tavo_lines
    WHERE machine = '127.0.0.1'") ||
    fail "the rows could not be counted"
  [ "$bad" = "0|0" ] || fail "rows beyond the $expected lines, and repeated messages: $bad"
}

# The database case's second machine, at 127.0.0.2, writes what the
# writers do not: failure texts alone and in front of an entry, an operation
# line of another operator, an empty message, quotes and backslashes, and a
# line the library never writes, which is stored all the same. Its rows must
# hold these fields (NULL where a field is missing), and an unparsed one its
# line, in the order of the files' names and then of their lines.
crafted_run='[LOG] Failed to vsprintf_s.
[LOG] Failed to localtime_r.[LOG] Failed to add time.[2024-03-05-07:08:09] [WARN] [tessar] [it'"'"'s \ '"'"');DROP TABLE tavo_lines;--]
not a line of the library'
crafted_security='[2024-03-05-07:08:09] [CRITICAL] [BRINDEL] []'
crafted_operation='[2024-03-05-07:08:09] [ERROR] [alice(1000)@192.0.2.15@/dev/pts/3] [BRINDEL] [Delete entry 7]'
crafted_rows="operation|2024-03-05 07:08:09|ERROR|BRINDEL|alice|1000|192.0.2.15|/dev/pts/3|Delete entry 7|NULL|t|
run|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|[{\"text\": \"vsprintf_s\"}]|t|
run|2024-03-05 07:08:09|WARN|tessar|NULL|NULL|NULL|NULL|it's \\ ');DROP TABLE tavo_lines;--|[{\"text\": \"localtime_r\"}, {\"text\": \"add time\"}]|t|
NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|f|run: $dir/second/logs/brindel_run.log not a line of the library
security|2024-03-05 07:08:09|CRITICAL|BRINDEL|NULL|NULL|NULL|NULL||NULL|t|"
start_second_machine() {
  mkdir "$dir/second" "$dir/second/logs"
  printf '%s\n' "$crafted_run" >"$dir/second/logs/brindel_run.log"
  printf '%s\n' "$crafted_security" >"$dir/second/logs/brindel_security.log"
  printf '%s\n' "$crafted_operation" >"$dir/second/logs/brindel_operation.log"
  start_other_sender second \
    -e 's|target="127.0.0.1"|target="127.0.0.1" localClientIp="127.0.0.2"|'
}
check_second_machine() {
  local want rows _ query="SELECT channel, logged, level, module, username, uid, host, terminal,
    message, failures, parsed, CASE WHEN parsed THEN '' ELSE line END FROM tavo_lines
    WHERE machine = '127.0.0.2' AND (file IS NULL AND NOT parsed
      OR file = '$dir/second/logs/brindel_' || channel || '.log')
    ORDER BY substring(line FROM '^[a-z]+'), id"
  want=$(wc -l <<<"$crafted_rows")
  for _ in $(seq 300); do
    rows=$(sql -c "SELECT count(*) FROM tavo_lines WHERE machine = '127.0.0.2'" 2>/dev/null) || true
    [ "${rows:-0}" -lt "$want" ] || break
    sleep 0.1
  done
  rows=$(sql -P null=NULL -c "$query") || fail "the second machine's rows could not be read"
  [ "$rows" = "$crafted_rows" ] ||
    fail "$(printf 'the second machine'"'"'s rows are\n%s\nnot\n%s' "$rows" "$crafted_rows")"
}

[ "$case" != database ] || start_database
start_receiver
start_sender
# imfile reads each file from its start when it first sees it; the writers
# start once the sender watches.
setsid "${launcher[@]}" "$writer" "$logs" "$processes" "$threads" "$lines" "$max_size" \
  "$max_files" "$pause" >"$dir/writer.out" 2>&1 &
writer_pid=$!

case $case in
impostor)
  # Another address, which claims the machine's host name in its messages.
  start_impostor same-name 127.0.0.2.log \
    -e "1i global(localHostname=\"$(hostname)\")" \
    -e 's|target="127.0.0.1"|target="127.0.0.1" localClientIp="127.0.0.2"|'
  ;;
database)
  start_second_machine
  ;;
tls)
  # web-8's valid certificate, at web-7's listener and at its own.
  start_impostor web-8-as-web-7 nowhere -e "s|$dir/tls/web-7\.|$dir/tls/web-8.|g"
  start_impostor web-8 web-8.example.net.log -e "s|$dir/tls/web-7\.|$dir/tls/web-8.|g" \
    -e "s|port=\"$port\"|port=\"2515\"|"
  ;;
esac
case $case in
receiver)
  wait_arrived 10 || fail "the lines do not arrive"
  kill_receiver
  wait_arrived 25 || fail "the lines do not arrive after the receiver's restart"
  cut_connection
  wait_arrived 40 || fail "the lines do not arrive after the cut"
  # Down long enough for the queue to outgrow its memory.
  kill_receiver spill
  breaks=3
  ;;
sender)
  wait_arrived 20 || fail "the lines do not arrive"
  restart_sender
  wait_arrived 55 || fail "the lines do not arrive after the sender's restart"
  restart_sender
  breaks=2
  ;;
impostor | tls | database)
  breaks=0
  ;;
esac

# The writers run for about their lines times the pause; under load longer.
for _ in $(seq 3000); do
  kill -0 "$writer_pid" 2>/dev/null || break
  sleep 0.1
done
writer_status=0
if kill -0 "$writer_pid" 2>/dev/null; then
  fail "the writers did not end within 5 minutes"
fi
wait "$writer_pid" || writer_status=$?
writer_pid=""
[ "$writer_status" -eq 0 ] || fail "the writers failed"
# The library prints its failures on standard output; there must be none.
[ ! -s "$dir/writer.out" ] || fail "the writers reported failures"

# The queue drains: every line, or no progress for 60 s.
wait_arrived 100 || echo "the queue did not drain"
# A few more seconds, so that a repeat arriving late is counted too.
sleep 2
check_impostors
for pid in "${other_pids[@]}"; do
  stop_pid "$pid" TERM
done
stop_pid "$sender_pid" TERM
sender_pid=""
stop_pid "$receiver_pid" TERM
receiver_pid=""

for channel in run security operation; do
  rotated=$(find "$logs" -name "brindel_${channel}.*.log" | wc -l)
  [ "$rotated" -le "$max_files" ] || fail "$rotated rotated $channel files are left, more than $max_files"
done

# RELP has at most its window of messages unacknowledged on a connection
# (librelp's default, 128), which is what a broken connection can repeat.
window=128
awk -f "$here/collected_lines.awk" -v processes="$processes" -v threads="$threads" \
  -v lines="$lines" -v max_size="$max_size" -v max_files="$max_files" -v file_dir="$logs" \
  -v min_rotations="$min_rotations" -v max_repeats=$((window * breaks)) <(central_lines) ||
  fail "what the receiver stored is not what was logged"
[ "$case" != database ] || check_rows
[ "$case" != database ] || check_second_machine
