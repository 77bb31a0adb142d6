#!/usr/bin/env bash
# RemoteSlaves: a profile whose steps run in slave processes on two other
# hosts, reached through ssh as a remote shell.
#
#   RemoteSlaves_test.sh <bin folder> <samples folder> <source folder>
#
# The two hosts are network namespaces of this run, each joined to this one
# by a veth pair (a /30 of 198.18.0.0/15 per host), with an sshd of its own:
# started by its absolute path inside the namespace with a configuration,
# host key, client key and known-hosts file made for this run only. A
# ForceCommand wrapper gives each host its own registry file and settings and
# executes the command the client asked for, which is "zepcom-launch
# {clsid}". The profile transfers a table on each host (the component
# instances name the namespace-side addresses) and checks:
#   - a whole run through zepclient: exit 1 (its user exits warn), each host's rows, the slaves'
#     output lines at the client and in the job log, their transaction
#     entries in the job log;
#   - the same run with host A's ssh killed instead of its slave: host A's
#     step is a lost connection (not a slave that ended), its slave there
#     ends once its channel breaks, rolling its open batch back, and host B
#     ends as above;
#   - a run in which the slave of host A is killed in the middle of its
#     second write batch (a user exit holds both slaves at object 150 until
#     this script lets them go): each slave ran in its host's namespace with
#     that host's registry file and plug-in, A's first batch is in the job
#     log while its slave waits, A's action is fatal, B's slave is aborted
#     while its exit waits and commits what its open batch had done, each
#     target holds exactly what the job log shows, and afterwards only sshd
#     is left in each namespace. B's slave holds the abort as it comes
#     (the test point slave-aborting) until its exit has gone on, so that
#     the exit ends within the abort's grace however late this script
#     opens its gate.
# Everything (slaves, sshd, namespaces, keys, files) goes on every way out:
#   - the script's own trap, on success, on a failed check (after printing
#     every log of the run) and on SIGINT or SIGTERM;
#   - a watcher in a session of its own (this script run with --watch, no
#     child of it, so that CTest's time-out, which kills the script and its
#     children, does not reach it), which cleans up once the script is gone,
#     however it went. The run has a deadline of its own (ZEP_REMOTE_TEST_DEADLINE
#     seconds, 240 by default, inside CTest's time-out of 300): past it the
#     watcher stops the programs the script waits for and tells the script,
#     which fails saying so. Local programs of the run carry the environment
#     entry ZEP_TEST_TREE of this run, by which the watcher finds them; the
#     remote ones are the processes of each host's namespace.
# Every wait is for a condition, with a deadline that fails the run naming
# what did not happen. The checks that depend on what the product keeps of
# an interrupted run stand together under "Expectations".
#
# It needs root with CAP_SYS_ADMIN and CAP_NET_ADMIN, iproute2 and
# openssh-server. It probes first: when something is missing it prints
# "RemoteSlaves skipped: <what>" and exits 77 (CTest's SKIP_RETURN_CODE);
# with ZEP_REQUIRE_REMOTE_TEST=1 it fails instead.
set -Eeuo pipefail
shopt -s nullglob

# Every program of this run carries an environment entry of its own; the
# script itself too, so that it runs again with the entry set.
if [ "${1:-}" != --marked ] && [ "${1:-}" != --watch ]; then
  ZEP_TEST_TREE="remote-slaves-$$-$(date +%s%N)"
  export ZEP_TEST_TREE
  exec "$BASH" "$0" --marked "$@"
fi
mode=$1
shift

sshd=/usr/sbin/sshd
hosts=(a b)

# --- Clean-up, shared by the script's trap and the watcher --------------------

# The session of process $1 into the variable session ("" when it is gone).
# Builtins only: a run of the watcher may look at hundreds of processes.
session_of() {
  local stat=""
  session=""
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat=${stat##*) }
  # state, parent, group, session
  set -- $stat
  session=${4:-}
}

# Kills every process of this run (by its environment entry) but those of
# the caller's session and process $1 (the script, when it is to be spared).
kill_marked() {
  local spare=${1:-} own f p session
  session_of "$BASHPID"
  own=$session
  for f in $(grep -lsxz "ZEP_TEST_TREE=$ZEP_TEST_TREE" /proc/[0-9]*/environ); do
    p=${f#/proc/}
    p=${p%/environ}
    [ "$p" != "$spare" ] || continue
    session_of "$p"
    [ -n "$session" ] && [ "$session" != "$own" ] || continue
    kill -KILL "$p" 2>/dev/null || true
  done
}

# Ends what runs in each host's namespace (its sshd, the slaves it started)
# and removes the namespaces, with their veth pairs; then the run's folder.
clean_hosts_and_folder() {
  local dir=$1 prefix=$2 h ns pid
  for h in "${hosts[@]}"; do
    ns="$prefix$h"
    if [ -n "$dir" ] && [ -s "$dir/$h/sshd.pid" ]; then kill -KILL "$(cat "$dir/$h/sshd.pid")" 2>/dev/null || true; fi
    if [ -e "/run/netns/$ns" ]; then
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
      ip netns del "$ns" 2>/dev/null || true
    fi
    ip link del "${ns}0" 2>/dev/null || true
  done
  if [ -e "/run/netns/${prefix}p" ]; then ip netns del "${prefix}p" 2>/dev/null || true; fi
  if [ -n "$dir" ]; then rm -rf -- "$dir"; fi
}

# --watch <script pid> <deadline in seconds> <folder> <namespace prefix>:
# waits for the script to end (past the deadline: stops its programs, tells
# it, and after a grace ends it), then cleans up after it.
if [ "$mode" = --watch ]; then
  set +e
  exec </dev/null >/dev/null 2>&1
  script_pid=$1
  until_s=$((SECONDS + $2))
  while kill -0 "$script_pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$until_s" ]; then
      kill -TERM "$script_pid"
      kill_marked "$script_pid"
      grace=$((SECONDS + 30))
      while kill -0 "$script_pid" 2>/dev/null && [ "$SECONDS" -lt "$grace" ]; do sleep 0.5; done
      kill -KILL "$script_pid" 2>/dev/null
      break
    fi
    sleep 0.5
  done
  kill_marked ""
  clean_hosts_and_folder "$3" "$4"
  exit 0
fi

[ $# -eq 3 ] || { echo "usage: $0 <bin folder> <samples folder> <source folder>" >&2; exit 2; }
bin=$(cd -- "$1" && pwd)
samples=$(cd -- "$2" && pwd)
source_dir=$(cd -- "$3" && pwd)
prefix="zeprs$$"
deadline=${ZEP_REMOTE_TEST_DEADLINE:-240}

dir=$(mktemp -d "${TMPDIR:-/tmp}/zep-remote-XXXXXX")
client_pid=""
main_pid=""
phase="setting up"

# The script's own way out: what it started goes, and a failed run prints
# every log it has first.
cleanup() {
  local rc=$?
  set +e
  trap - EXIT INT TERM ERR
  for pid in $client_pid $main_pid; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  if [ $rc -ne 0 ] && [ $rc -ne 77 ] && [ -d "$dir" ]; then
    local f
    for f in $(find "$dir" -type f \( -name '*.out' -o -name '*.err' -o -name '*.log' \) | sort); do
      echo "--- ${f#"$dir"/}"
      grep -P "^-?[0-9]+\t2\t" "$f" | head -20
      tail -n 100 "$f"
    done
  fi
  clean_hosts_and_folder "$dir" "$prefix"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'echo "RemoteSlaves: the run passed its deadline of $deadline s while $phase" >&2; exit 1' TERM
trap 'echo "RemoteSlaves: line $LINENO failed while $phase: $BASH_COMMAND" >&2' ERR

fail() {
  echo "RemoteSlaves: $*" >&2
  exit 1
}

# wait_until <seconds> <what did not happen> <command...>: runs the command
# until it succeeds; past the seconds (or the program the condition needs
# has ended, when it says so by failing with 2) the run fails naming it.
wait_until() {
  local seconds=$1 what=$2 rc
  shift 2
  local until_s=$((SECONDS + seconds))
  while :; do
    rc=0
    "$@" || rc=$?
    [ $rc -eq 0 ] && return 0
    [ $rc -eq 2 ] && fail "$what (the program it waited for has ended)"
    [ "$SECONDS" -lt "$until_s" ] || fail "$what within $seconds s"
    sleep 0.1
  done
}

setsid -f "$BASH" "$0" --watch "$$" "$deadline" "$dir" "$prefix" </dev/null >/dev/null 2>&1

# --- Probe --------------------------------------------------------------------

missing() {
  if [ "${ZEP_REQUIRE_REMOTE_TEST:-}" = 1 ]; then
    echo "RemoteSlaves failed: $1 (ZEP_REQUIRE_REMOTE_TEST=1 asks for this test to run)"
    exit 1
  fi
  echo "RemoteSlaves skipped: $1"
  exit 77
}

[ "$(id -u)" -eq 0 ] || missing "not root (network namespaces need CAP_SYS_ADMIN and CAP_NET_ADMIN)"
command -v ip >/dev/null || missing "the ip program (Debian iproute2)"
[ -x "$sshd" ] || missing "$sshd (Debian openssh-server)"
for p in ssh ssh-keygen sqlite3; do
  command -v "$p" >/dev/null || missing "the $p program"
done
for f in ZEPServer-2.0-mt zepcom-launch zepregsvr libZEPOleDB-2.0-mt.so libZEPY4-2.0-mt.so erpsim-connector.so \
         erpsim-engine.so erpsim-admin OleDBMsgFile.ENU.LAN; do
  [ -e "$bin/$f" ] || { echo "RemoteSlaves: $bin/$f is missing; build everything first" >&2; exit 1; }
done

probe_ns="${prefix}p"
probe() {
  local out
  if ! out=$(ip netns add "$probe_ns" 2>&1); then
    missing "cannot create a network namespace: ${out%%$'\n'*}"
  fi
  if ! out=$(ip netns exec "$probe_ns" ip link set lo up 2>&1); then
    ip netns del "$probe_ns" 2>/dev/null || true
    missing "cannot enter a network namespace: ${out%%$'\n'*}"
  fi
  if ! out=$(ip link add "${prefix}p0" type veth peer name "${prefix}p1" netns "$probe_ns" 2>&1); then
    ip netns del "$probe_ns" 2>/dev/null || true
    missing "cannot create a veth pair: ${out%%$'\n'*}"
  fi
  ip netns del "$probe_ns"
}
probe

# --- Hosts --------------------------------------------------------------------

# Four addresses per host in 198.18.0.0/15: this side .1, the host .2 (host
# b: .5 and .6). The block is chosen by this run's process id, and moved on
# when one of its addresses is in use.
address() { local n=$(($1)); echo "198.$((18 + (n >> 16))).$(((n >> 8) & 255)).$((n & 255))"; }
block=$((($$ % 16384) * 8))
for _ in 1 2 3 4 5 6 7 8; do
  used=$(ip -4 -o addr show | awk '{print $4}')
  clash=0
  for k in 1 2 5 6; do
    if grep -qx "$(address $((block + k)))/[0-9]*" <<<"$used"; then clash=1; fi
  done
  [ $clash -eq 0 ] && break
  block=$(((block + 8) % 131072))
done
declare -A near far
near[a]=$(address $((block + 1))); far[a]=$(address $((block + 2)))
near[b]=$(address $((block + 5))); far[b]=$(address $((block + 6)))

sanitizer_settings=""
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
  value=${!v:-}
  case "$value" in *"'"*) fail "$v holds a quote" ;; esac
  [ -z "$value" ] || sanitizer_settings+="export $v='$value'"$'\n'
done

mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -C "zep-remote-client" -f "$dir/client_key"
chmod 600 "$dir/client_key"
cp "$dir/client_key.pub" "$dir/authorized_keys"
: >"$dir/known_hosts"

for h in "${hosts[@]}"; do
  ns="$prefix$h"
  hd="$dir/$h"
  mkdir -p "$hd/plugin" "$hd/stores"
  # Host b's slave holds as its main process's abort reaches it.
  hold_setting=""
  if [ "$h" = b ]; then
    mkfifo "$hd/hold"
    hold_setting="export ZEPSERVER_TEST_HOLD='slave-aborting=$hd/hold'"
  fi
  ip netns add "$ns"
  ip link add "${ns}0" type veth peer name "${ns}1" netns "$ns"
  ip addr add "${near[$h]}/30" dev "${ns}0"
  ip link set "${ns}0" up
  ip netns exec "$ns" ip addr add "${far[$h]}/30" dev "${ns}1"
  ip netns exec "$ns" ip link set "${ns}1" up
  ip netns exec "$ns" ip link set lo up

  ssh-keygen -q -t ed25519 -N '' -C "zep-remote-host-$h" -f "$hd/host_key"
  echo "${far[$h]} $(cut -d' ' -f1,2 "$hd/host_key.pub")" >>"$dir/known_hosts"

  # The host's settings, and then the command the client asked for
  # ("zepcom-launch {clsid}"). Nothing here writes to standard output: it
  # carries the channel. The sanitizers' settings of this run (ssh carries
  # no environment) let a sanitized slave report where the others do.
  cat >"$hd/wrapper.sh" <<EOF
#!/bin/sh
set -f
export ZEPREGISTRY='$hd/registry'
export ERPSIM_CONFIG='$hd/erpsim.conf'
export PATH='$bin:/usr/sbin:/usr/bin:/sbin:/bin'
$hold_setting
$sanitizer_settings
exec \$SSH_ORIGINAL_COMMAND
EOF
  chmod 755 "$hd/wrapper.sh"

  cat >"$hd/sshd_config" <<EOF
ListenAddress ${far[$h]}
Port 22
HostKey $hd/host_key
PidFile $hd/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
PrintLastLog no
PermitUserRC no
PermitUserEnvironment no
AllowTcpForwarding no
X11Forwarding no
ForceCommand $hd/wrapper.sh
EOF
  "$sshd" -t -f "$hd/sshd_config" || fail "sshd refuses the configuration $hd/sshd_config"
  # The host's root has a home of its own, empty: a session's shell reads
  # none of this machine's start-up files (a slow or talkative one would
  # delay every session or spoil its channel). The home is a fresh folder,
  # named in a copy of the password file that is mounted over /etc/passwd
  # for the host only ("ip netns exec" gives the command a mount namespace
  # of its own, which sshd and its sessions keep): nothing of this machine
  # is hidden from the host, a checkout and build under /root included.
  mkdir -m 700 "$hd/home"
  awk -F: -v OFS=: -v home="$hd/home" '$1 == "root" { $6 = home } { print }' /etc/passwd >"$hd/passwd"
  [ "$(awk -F: '$1 == "root" { print $6 }' "$hd/passwd")" = "$hd/home" ] ||
    fail "/etc/passwd has no entry for root to give host $h's sessions a home of their own"
  chmod 644 "$hd/passwd"
  # shellcheck disable=SC2016
  ip netns exec "$ns" sh -c 'mount --bind "$1" /etc/passwd && shift && exec "$@"' sh "$hd/passwd" \
    "$sshd" -f "$hd/sshd_config" -E "$hd/sshd.log" || fail "sshd did not start in $ns with a home of its own"

  # The host's registry: the program, "OleDB" (a copy of its own, so that
  # the slave's loaded modules show which registry it read), "Y4", and the
  # simulated ERP's connector and Sales bundle.
  cp "$bin/libZEPOleDB-2.0-mt.so" "$bin/OleDBMsgFile.ENU.LAN" "$hd/plugin/"
  cp -r "$samples/Sales.vrx" "$hd/"
  sed "s#^store=stores/#store=$hd/stores/#" "$samples/erpsim.conf" >"$hd/erpsim.conf"
  (
    export ZEPREGISTRY="$hd/registry" ERPSIM_CONFIG="$hd/erpsim.conf"
    "$bin/ZEPServer-2.0-mt" -RegServer >/dev/null
    "$bin/zepregsvr" "$hd/plugin/libZEPOleDB-2.0-mt.so" >/dev/null
    "$bin/zepregsvr" "$bin/libZEPY4-2.0-mt.so" >/dev/null
    "$bin/zepregsvr" "$bin/erpsim-connector.so" >/dev/null
    "$bin/erpsim-admin" seed "$hd/erpsim.conf" "$hd/Sales.vrx" >/dev/null
    "$bin/erpsim-admin" register "$hd/Sales.vrx" "$bin/erpsim-engine.so" >/dev/null
  ) || fail "the registration on host $h failed"
done

cat >"$dir/ssh_config" <<EOF
Host *
  IdentityFile $dir/client_key
  IdentitiesOnly yes
  User root
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  ConnectTimeout 5
  LogLevel ERROR
EOF
export ZEPCOM_REMOTE_SHELL="ssh -F $dir/ssh_config -T -o BatchMode=yes"

# Each host answers through its wrapper, and its shell prints nothing before
# the command: the channel must start clean.
answers() {
  answer=$($ZEPCOM_REMOTE_SHELL -- "${far[$1]}" printenv ZEPREGISTRY 2>"$dir/ssh-$1.err") && [ "$answer" = "$dir/$1/registry" ]
}
for h in "${hosts[@]}"; do
  wait_until 30 "host $h's sshd wrote no pid file" test -s "$dir/$h/sshd.pid"
  answer=""
  wait_until 30 "host $h (${far[$h]}) did not answer 'printenv ZEPREGISTRY' with its registry" answers "$h"
done

# --- Configuration ------------------------------------------------------------

phase="configuring"

# One table of rows per host (ids 100001... on a, 200001... on b) and an empty
# archive beside it; the instances of host h name its namespace-side address.
rows=300
for h in "${hosts[@]}"; do
  n=$([ "$h" = a ] && echo 1 || echo 2)
  for db in shop archive; do sqlite3 -bail "$dir/$h/$db.sqlite" <"$source_dir/exe/ZEPServer/sql/demo-items.sql"; done
  sqlite3 -bail "$dir/$h/shop.sqlite" \
    "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < $rows)
     INSERT INTO ITEMS SELECT ${n}00000 + i, 'Item ' || i, i / 100.0 FROM k;"
done

config="$dir/config.sqlite"
"$source_dir/scripts/make-config-db.sh" "$config" >/dev/null
# The user exit: at the end of a transfer it warns "Host <n> was here"; at
# object 150 (in the second write batch of 100) it notes that it got there,
# waits until this script opens that host's gate, and notes that it went on.
sqlite3 -bail "$config" <<EOF
BEGIN;
INSERT INTO ZEP_CompType VALUES (1, 'Shop', 'OleDB');
INSERT INTO ZEP_CompType VALUES (2, 'Archive', 'OleDB');
INSERT INTO ZEP_CompTypeCouple VALUES (1, 1, 2);
INSERT INTO ZEP_CompInstance VALUES (1, 1, 'ShopA', '${far[a]}');
INSERT INTO ZEP_CompInstance VALUES (2, 2, 'ArchiveA', '${far[a]}');
INSERT INTO ZEP_CompInstance VALUES (3, 1, 'ShopB', '${far[b]}');
INSERT INTO ZEP_CompInstance VALUES (4, 2, 'ArchiveB', '${far[b]}');
INSERT INTO ZEP_ConnectParam VALUES (1, 'Provider', 'SQLServer');
INSERT INTO ZEP_ConnectParam VALUES (1, 'Server', '$dir/a/shop.sqlite');
INSERT INTO ZEP_ConnectParam VALUES (1, 'Database', 'main');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Provider', 'SQLServer');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Server', '$dir/a/archive.sqlite');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Database', 'main');
INSERT INTO ZEP_ConnectParam VALUES (3, 'Provider', 'SQLServer');
INSERT INTO ZEP_ConnectParam VALUES (3, 'Server', '$dir/b/shop.sqlite');
INSERT INTO ZEP_ConnectParam VALUES (3, 'Database', 'main');
INSERT INTO ZEP_ConnectParam VALUES (4, 'Provider', 'SQLServer');
INSERT INTO ZEP_ConnectParam VALUES (4, 'Server', '$dir/b/archive.sqlite');
INSERT INTO ZEP_ConnectParam VALUES (4, 'Database', 'main');
INSERT INTO ZEP_CompInstCouple VALUES (1, 1, 2, 1);
INSERT INTO ZEP_CompInstCouple VALUES (2, 3, 4, 1);
INSERT INTO ZEP_Script VALUES (1, 0, 'RemoteGate', 3, 0,
'Dim fso, host
Sub OnStartDataTransfer(src, dst)
  Set fso = CreateObject("Scripting.FileSystemObject")
End Sub
Sub OnTerminateDataTransfer(src, dst)
  LogMsg.RaiseWarning "Host " & host & " was here"
End Sub
Function OnBeforeDataTransferObject(src, tgt, isNew)
  host = src.ID \\ 100000
  If src.ID Mod 100000 = 150 Then
    Dim gate, mark
    gate = "$dir/gate-" & host
    Set mark = fso.CreateTextFile(gate & ".reached")
    mark.Close
    Do While Not fso.FileExists(gate & ".open")
    Loop
    Set mark = fso.CreateTextFile(gate & ".passed")
    mark.Close
  End If
  OnBeforeDataTransferObject = 0
End Function
');
INSERT INTO ZEP_ClassCouple VALUES (1, 1, 1, 'ITEMS', 'ITEMS', 1, 100, 100, '', '', 0, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'ID', 'PK_ITEMS.ID', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'ID', 'ID', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'NAME', 'NAME', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'AMOUNT', 'AMOUNT', 3, 0);
-- Optimised (one step list, thread and slave per written instance), every
-- transaction logged.
INSERT INTO ZEP_Profile VALUES (1, 'Remote', 1, 2, 0);
INSERT INTO ZEP_DataTransfer VALUES (1, 1, 0, 2, 1);
INSERT INTO ZEP_Action VALUES (1, 1, 3, 1, 1);
INSERT INTO ZEP_CompInstProf VALUES (1, 1, 0, 1);
INSERT INTO ZEP_CompInstProf VALUES (1, 2, 0, 2);
COMMIT;
EOF

# This side's registry: the program and "OleDB", which reads the
# configuration database.
mkdir -p "$dir/main"
export ZEPREGISTRY="$dir/main/registry"
"$bin/ZEPServer-2.0-mt" -RegServer >/dev/null
"$bin/zepregsvr" "$bin/libZEPOleDB-2.0-mt.so" >/dev/null
unset ERPSIM_CONFIG

q() { sqlite3 -bail "$@"; }

options="/Provider:SQLServer /Server:$config /Database:main /User:zep /Password:zep"

# The processes in the namespace of host h other than its sshd.
others_in() {
  local sshd_pid
  sshd_pid=$(cat "$dir/$1/sshd.pid")
  ip netns pids "$prefix$1" | grep -vx "$sshd_pid" || true
}

# Waits until nothing but sshd is left in each namespace (its session
# processes end with their connection).
only_sshd_left() {
  local h left until_s
  for h in "${hosts[@]}"; do
    until_s=$((SECONDS + 60))
    while [ -n "$(others_in "$h")" ] && [ "$SECONDS" -lt "$until_s" ]; do sleep 0.1; done
    left=$(others_in "$h")
    [ -z "$left" ] || fail "60 s after the run, namespace $prefix$h still holds: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
  done
}

# The ids of the rows inserted by host h's transfer in a job, as the job
# log's transaction entries name them.
logged_ids() {
  q "$config" "SELECT t.SOURCE FROM ZEP_Transaction t JOIN ZEP_JobAction a ON a.JOBACTIONID = t.JOBACTIONID
               WHERE a.JOBID = $1 AND a.COMPINSTDSTNAME = 'Archive.Archive${2^^}' AND t.TRANSACTYPE = 1 ORDER BY 1"
}
archive_ids() { q "$dir/$1/archive.sqlite" "SELECT ID FROM ITEMS ORDER BY 1"; }
action_of() {
  q "$config" "SELECT $3 FROM ZEP_JobAction WHERE JOBID = $1 AND COMPINSTDSTNAME = 'Archive.Archive${2^^}'"
}

# --- Expectations --------------------------------------------------------------

# What the product keeps of the interrupted run (the second run below), as
# it does today; each rule is one setting or one function here.

# Whether the main process writes the rows of a step to the job log while
# the step runs (it writes each group as it arrives): when it does, the run
# waits for host a's first batch in the job log before it kills that host's
# slave.
rows_logged_while_step_runs=1

# Host a, its slave killed while it waits at object 150 (its second write
# batch of 100): the first batch was committed and is logged; the second,
# in hand, was rolled back by the database.
expect_host_a_after_its_slave_was_killed() {
  local job=$1
  [ "$(archive_ids a)" = "$(seq 100001 100100)" ] || fail "host a's archive does not hold exactly its first batch"
  [ "$(logged_ids "$job" a)" = "$(archive_ids a)" ] ||
    fail "the job log's inserts of host a are not its first batch: $(logged_ids "$job" a | wc -l) logged," \
      "$(logged_ids "$job" a | head -1) to $(logged_ids "$job" a | tail -1)"
}

# Host b, aborted while its user exit held it at object 150, which went on
# within the abort's grace: what it had done was committed (its shop's first
# 150 rows), each logged as inserted.
expect_host_b_after_the_abort() {
  local job=$1
  [ "$(archive_ids b)" = "$(seq 200001 200150)" ] ||
    fail "host b's archive holds $(archive_ids b | wc -l) rows, not the first 150 of its shop, which it had reached" \
      "when it was aborted"
  [ "$(logged_ids "$job" b)" = "$(archive_ids b)" ] || fail "the job log's inserts of host b are not the rows it committed"
}

# --- A whole run, through zepclient -------------------------------------------

phase="the whole run through zepclient"
started=$SECONDS
touch "$dir/gate-1.open" "$dir/gate-2.open"
rc=0
"$bin/zepclient" "-Init:/ADAPTER:OleDB $options" "-Execute:/PROFILE:Remote /VERBOSE:1" \
  </dev/null >"$dir/run1.out" 2>"$dir/run1.err" &
client_pid=$!
wait "$client_pid" || rc=$?
client_pid=""
# The user exits warn: the run ends with warnings, which zepclient tells by 1.
[ $rc -eq 1 ] || fail "the run through zepclient exited $rc, not 1 (warnings)"
only_sshd_left
job=$(q "$config" "SELECT MAX(JOBID) FROM ZEP_Job WHERE PROFILENAME = 'Remote' AND JOBEXECSTATUS = 2")
[ -n "$job" ] || fail "the job log holds no completed job: $(q "$config" "SELECT * FROM ZEP_Job")"
for h in "${hosts[@]}"; do
  n=$([ "$h" = a ] && echo 1 || echo 2)
  [ "$(q "$dir/$h/archive.sqlite" "ATTACH '$dir/$h/shop.sqlite' AS s;
        SELECT COUNT(*) FROM ITEMS a JOIN s.ITEMS b USING (ID) WHERE a.NAME = b.NAME AND a.AMOUNT = b.AMOUNT")" = "$rows" ] ||
    fail "host $h's archive does not hold the $rows rows of its shop"
  # The slave's lines reached the client: its heading, an object of its
  # own and the user exit's warning.
  grep -q "(${far[$h]}) / " "$dir/run1.out" || fail "the client got no heading line naming ${far[$h]}"
  grep -q ": ${n}00001\$" "$dir/run1.out" || fail "the client got no line of host $h's first object"
  grep -q "Host $n was here" "$dir/run1.out" || fail "the client got no warning of host $h's user exit"
  # ... and the job log: the warning in the job action, every insert and the
  # summary as transactions.
  note=$(action_of "$job" "$h" "JOBSTATUS || ' ' || NOTE")
  [[ "$note" == "2 "*"Host $n was here"* ]] || fail "host $h's job action is not '2 ...Host $n was here...': $note"
  [ "$(logged_ids "$job" "$h")" = "$(archive_ids "$h")" ] ||
    fail "the job log's inserts of host $h are not the rows of its archive"
  [ "$(q "$config" "SELECT COUNT(*) FROM ZEP_Transaction t JOIN ZEP_JobAction a ON a.JOBACTIONID = t.JOBACTIONID
                    WHERE a.JOBID = $job AND a.COMPINSTDSTNAME = 'Archive.Archive${h^^}' AND t.TRANSACTYPE = 3")" = 1 ] ||
    fail "the job log holds no summary of host $h's transfer"
done
echo "RemoteSlaves: a whole run on two hosts passed ($((SECONDS - started)) s)"

# --- The slave of host a killed in its second batch ---------------------------

phase="the run whose slave of host a is killed"
started=$SECONDS
rm -f "$dir"/gate-*
for h in "${hosts[@]}"; do q "$dir/$h/archive.sqlite" "DELETE FROM ITEMS"; done
# Host b's hold is taken before its slave gets there: the byte waits in the
# FIFO, which this end (opened for reading and writing, so that the open
# does not wait) keeps open; the slave reads it once the abort reaches it.
exec {hold_b}<>"$dir/b/hold"
printf t >&"$hold_b"
# shellcheck disable=SC2086
"$bin/ZEPServer-2.0-mt" -PROFILE:Remote -VERBOSE:1 -NoTimeout $options </dev/null >"$dir/run2.out" 2>"$dir/run2.err" &
main_pid=$!
# Conditions on the run: 2 once the run has ended.
both_gates_reached() {
  [ -e "$dir/gate-1.reached" ] && [ -e "$dir/gate-2.reached" ] && return 0
  kill -0 "$main_pid" 2>/dev/null || return 2
  return 1
}
wait_until 120 "the slaves did not both reach object 150" both_gates_reached

# Each host's slave runs in that host's namespace, with its registry file
# and the "OleDB" plug-in that registry names.
declare -A slave
for h in "${hosts[@]}"; do
  for pid in $(others_in "$h"); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$bin/ZEPServer-2.0-mt" ]; then
      [ -z "${slave[$h]:-}" ] || fail "namespace $prefix$h holds two slaves"
      slave[$h]=$pid
    fi
  done
  [ -n "${slave[$h]:-}" ] || fail "no slave process runs in namespace $prefix$h"
  tr '\0' '\n' <"/proc/${slave[$h]}/environ" | grep -qx "ZEPREGISTRY=$dir/$h/registry" ||
    fail "the slave of host $h does not use $dir/$h/registry"
  grep -q "$dir/$h/plugin/libZEPOleDB-2.0-mt.so" "/proc/${slave[$h]}/maps" ||
    fail "the slave of host $h did not load the plug-in its registry names"
done

job=$(q "$config" "SELECT MAX(JOBID) FROM ZEP_Job WHERE PROFILENAME = 'Remote'")
if [ "$rows_logged_while_step_runs" = 1 ]; then
  # The entries of host a's first batch travel to the job log while its
  # slave waits at object 150 (the main process writes them as they come);
  # they are all there before the slave dies.
  first_batch_logged() {
    [ "$(logged_ids "$job" a | wc -l)" -ge 100 ] && return 0
    kill -0 "$main_pid" 2>/dev/null || return 2
    return 1
  }
  wait_until 60 "the job log did not get host a's first batch while its slave waited" first_batch_logged
fi

kill -KILL "${slave[a]}"
# The main process finds the slave gone and aborts the run, which tells the
# other slave to stop: host b's slave holds the abort (it has read the byte)
# while its exit goes on from object 150, and then stops at its next object.
hold_b_reached() {
  read -t 0 -u "$hold_b" || return 0
  kill -0 "$main_pid" 2>/dev/null || return 2
  return 1
}
wait_until 60 "host b's slave did not hold as the abort reached it" hold_b_reached
touch "$dir/gate-2.open"
gate_2_passed() {
  [ -e "$dir/gate-2.passed" ] && return 0
  kill -0 "$main_pid" 2>/dev/null || return 2
  return 1
}
wait_until 60 "host b's user exit did not go on from object 150 while its slave held the abort" gate_2_passed
printf g >&"$hold_b"
exec {hold_b}>&-
# The main process then reports the failed step.
slave_failure_reported() {
  grep -q "(5090)" "$dir/run2.out" "$dir/run2.err" && return 0
  kill -0 "$main_pid" 2>/dev/null || return 2
  return 1
}
wait_until 60 "the main process reported no failed slave call (5090)" slave_failure_reported
rc=0
wait "$main_pid" || rc=$?
main_pid=""
# A fatal job: error level 3.
[ $rc -eq 3 ] || fail "the run with a killed slave exited $rc, not 3"
only_sshd_left
job=$(q "$config" "SELECT MAX(JOBID) FROM ZEP_Job WHERE PROFILENAME = 'Remote'")
[ "$(q "$config" "SELECT JOBSTATUS FROM ZEP_Job WHERE JOBID = $job")" = 4 ] || fail "the job is not fatal"
[ "$(action_of "$job" a JOBSTATUS)" = 4 ] || fail "host a's action is not fatal: $(action_of "$job" a "JOBSTATUS || ' ' || NOTE")"
expect_host_a_after_its_slave_was_killed "$job"
expect_host_b_after_the_abort "$job"
# The killed slave is named by its own end, as its host passed it on, not
# by its remote shell's (ssh's 255).
killed_line="The slave process of step 1 (Archive.ArchiveA (${far[a]})) ended unexpectedly (killed by signal 9)"
grep -qF "$killed_line" "$dir/run2.err" || fail "the run did not say \"$killed_line\" on standard error"
[[ "$(action_of "$job" a NOTE)" == *"$killed_line"* ]] || fail "host a's action's note does not say \"$killed_line\""
! grep -q "(exit 255)" "$dir/run2.out" "$dir/run2.err" || fail "the run named the killed slave by its remote shell's exit 255"
echo "RemoteSlaves: a slave killed in its second batch passed ($((SECONDS - started)) s)"

# --- The connection to host a dropped in its second batch ---------------------

# As above, but what goes is host a's ssh (this side's end of its
# connection), not its slave: the step is a lost connection, the slave
# there finds its channel broken and ends, rolling its open batch back.
phase="the run whose connection to host a is dropped"
started=$SECONDS
rm -f "$dir"/gate-*
for h in "${hosts[@]}"; do q "$dir/$h/archive.sqlite" "DELETE FROM ITEMS"; done
exec {hold_b}<>"$dir/b/hold"
printf t >&"$hold_b"
# shellcheck disable=SC2086
"$bin/ZEPServer-2.0-mt" -PROFILE:Remote -VERBOSE:1 -NoTimeout $options </dev/null >"$dir/run3.out" 2>"$dir/run3.err" &
main_pid=$!
wait_until 120 "the slaves did not both reach object 150" both_gates_reached
job=$(q "$config" "SELECT MAX(JOBID) FROM ZEP_Job WHERE PROFILENAME = 'Remote'")
if [ "$rows_logged_while_step_runs" = 1 ]; then
  wait_until 60 "the job log did not get host a's first batch while its slave waited" first_batch_logged
fi
# The ssh of this run that relays host a's slave.
relay_a=""
for f in $(grep -lsxz "ZEP_TEST_TREE=$ZEP_TEST_TREE" /proc/[0-9]*/environ || true); do
  p=${f#/proc/}
  p=${p%/environ}
  [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(readlink -f "$(command -v ssh)")" ] || continue
  if tr '\0' ' ' <"/proc/$p/cmdline" | grep -qF -- "-- ${far[a]} zepcom-launch"; then
    [ -z "$relay_a" ] || fail "two ssh processes relay host a"
    relay_a=$p
  fi
done
[ -n "$relay_a" ] || fail "no ssh process of this run relays host a"
kill -KILL "$relay_a"
wait_until 60 "host b's slave did not hold as the abort reached it" hold_b_reached
touch "$dir/gate-2.open"
wait_until 60 "host b's user exit did not go on from object 150 while its slave held the abort" gate_2_passed
printf g >&"$hold_b"
exec {hold_b}>&-
rc=0
wait "$main_pid" || rc=$?
main_pid=""
[ $rc -eq 3 ] || fail "the run with a dropped connection exited $rc, not 3"
# The slave on host a ended once its channel broke.
only_sshd_left
job=$(q "$config" "SELECT MAX(JOBID) FROM ZEP_Job WHERE PROFILENAME = 'Remote'")
[ "$(action_of "$job" a JOBSTATUS)" = 4 ] || fail "host a's action is not fatal: $(action_of "$job" a "JOBSTATUS || ' ' || NOTE")"
expect_host_a_after_its_slave_was_killed "$job"
expect_host_b_after_the_abort "$job"
lost_line="The connection to the slave process of step 1 (Archive.ArchiveA (${far[a]})) was lost (its remote shell was killed by signal 9)"
grep -qF "$lost_line" "$dir/run3.err" || fail "the run did not say \"$lost_line\" on standard error"
[[ "$(action_of "$job" a NOTE)" == *"$lost_line"* ]] || fail "host a's action's note does not say \"$lost_line\""
! grep -q "ended unexpectedly" "$dir/run3.out" "$dir/run3.err" ||
  fail "the run said that a slave ended unexpectedly where its connection was lost"
echo "RemoteSlaves: a connection dropped in the second batch passed ($((SECONDS - started)) s)"
