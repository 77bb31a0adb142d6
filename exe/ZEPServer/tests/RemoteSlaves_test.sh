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
#   - a run in which the slave of host A is killed in the middle of its
#     second write batch (a user exit holds both slaves at object 150 until
#     this script lets them go): each slave ran in its host's namespace with
#     that host's registry file and plug-in, A's action is fatal, B's slave
#     is aborted, each target holds exactly its committed batches, and
#     afterwards only sshd is left in each namespace.
# Everything (sshd, namespaces, keys, files) goes in a trap, also on failure.
#
# It needs root with CAP_SYS_ADMIN and CAP_NET_ADMIN, iproute2 and
# openssh-server. It probes first: when something is missing it prints
# "RemoteSlaves skipped: <what>" and exits 77 (CTest's SKIP_RETURN_CODE);
# with ZEP_REQUIRE_REMOTE_TEST=1 it fails instead.
set -euo pipefail
shopt -s nullglob

[ $# -eq 3 ] || { echo "usage: $0 <bin folder> <samples folder> <source folder>" >&2; exit 2; }
bin=$(cd -- "$1" && pwd)
samples=$(cd -- "$2" && pwd)
source_dir=$(cd -- "$3" && pwd)
sshd=/usr/sbin/sshd
prefix="zeprs$$"
hosts=(a b)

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

# --- Clean-up -----------------------------------------------------------------

dir=""
main_pid=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$main_pid" ]; then kill -KILL "$main_pid" 2>/dev/null || true; fi
  for h in "${hosts[@]}"; do
    local ns="$prefix$h"
    if [ -n "$dir" ] && [ -s "$dir/$h/sshd.pid" ]; then kill "$(cat "$dir/$h/sshd.pid")" 2>/dev/null || true; fi
    # Whatever this run left in its namespace (a slave of a failed check).
    if [ -e "/run/netns/$ns" ]; then
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
  if [ -n "$dir" ]; then
    if [ $rc -ne 0 ]; then
      for f in "$dir"/run*.out "$dir"/run*.err "$dir"/*/sshd.log; do
        echo "--- ${f#"$dir"/}"
        { grep -P "^-?[0-9]+\t2\t" "$f" | head -20; tail -n 100 "$f"; }
      done
    fi
    rm -rf -- "$dir"
  fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "RemoteSlaves: $*" >&2
  exit 1
}

dir=$(mktemp -d "${TMPDIR:-/tmp}/zep-remote-XXXXXX")
case "$dir" in *[!A-Za-z0-9/._-]*) fail "the test folder $dir holds characters a command line would split" ;; esac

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
  ip netns exec "$ns" "$sshd" -f "$hd/sshd_config" -E "$hd/sshd.log" || fail "sshd did not start in $ns"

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
for h in "${hosts[@]}"; do
  for _ in $(seq 50); do [ -s "$dir/$h/sshd.pid" ] && break; sleep 0.1; done
  answer=""
  for _ in $(seq 20); do
    if answer=$($ZEPCOM_REMOTE_SHELL -- "${far[$h]}" printenv ZEPREGISTRY 2>"$dir/ssh-$h.err"); then break; fi
    sleep 0.25
  done
  [ "$answer" = "$dir/$h/registry" ] ||
    fail "host $h (${far[$h]}) answered '$answer' to 'printenv ZEPREGISTRY': $(cat "$dir/ssh-$h.err")"
done

# --- Configuration ------------------------------------------------------------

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
# object 150 (in the second write batch of 100) it notes that it got there
# and waits until this script opens that host's gate.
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
  local left
  for h in "${hosts[@]}"; do
    for _ in $(seq 100); do [ -z "$(others_in "$h")" ] && break; sleep 0.1; done
    left=$(others_in "$h")
    [ -z "$left" ] || fail "after the run, namespace $prefix$h still holds: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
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

# --- A whole run, through zepclient -------------------------------------------

started=$SECONDS
touch "$dir/gate-1.open" "$dir/gate-2.open"
rc=0
"$bin/zepclient" "-Init:/ADAPTER:OleDB $options" "-Execute:/PROFILE:Remote /VERBOSE:1" \
  </dev/null >"$dir/run1.out" 2>"$dir/run1.err" || rc=$?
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

started=$SECONDS
rm -f "$dir"/gate-*
for h in "${hosts[@]}"; do q "$dir/$h/archive.sqlite" "DELETE FROM ITEMS"; done
# shellcheck disable=SC2086
"$bin/ZEPServer-2.0-mt" -PROFILE:Remote -VERBOSE:1 -NoTimeout $options </dev/null >"$dir/run2.out" 2>"$dir/run2.err" &
main_pid=$!
for _ in $(seq 600); do
  [ -e "$dir/gate-1.reached" ] && [ -e "$dir/gate-2.reached" ] && break
  kill -0 "$main_pid" 2>/dev/null || fail "the run ended before both slaves reached object 150"
  sleep 0.1
done
[ -e "$dir/gate-1.reached" ] && [ -e "$dir/gate-2.reached" ] || fail "the slaves did not reach object 150 within 60 s"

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

# The entries of host a's first batch travel to the job log while its slave
# waits at object 150; they are all there before the slave dies.
job=$(q "$config" "SELECT MAX(JOBID) FROM ZEP_Job WHERE PROFILENAME = 'Remote'")
for _ in $(seq 300); do
  [ "$(logged_ids "$job" a | wc -l)" -ge 100 ] && break
  sleep 0.1
done

kill -KILL "${slave[a]}"
# The main process finds the slave gone, aborts the run (which tells the
# other slave to stop) and then reports the failed step.
for _ in $(seq 300); do
  grep -q "(5090)" "$dir/run2.out" "$dir/run2.err" && break
  sleep 0.1
done
touch "$dir/gate-2.open"
rc=0
wait "$main_pid" || rc=$?
main_pid=""
# A fatal job: error level 3.
[ $rc -eq 3 ] || fail "the run with a killed slave exited $rc, not 3"
only_sshd_left
job=$(q "$config" "SELECT MAX(JOBID) FROM ZEP_Job WHERE PROFILENAME = 'Remote'")
[ "$(q "$config" "SELECT JOBSTATUS FROM ZEP_Job WHERE JOBID = $job")" = 4 ] || fail "the job is not fatal"
[ "$(action_of "$job" a JOBSTATUS)" = 4 ] || fail "host a's action is not fatal: $(action_of "$job" a "JOBSTATUS || ' ' || NOTE")"
# Host a: its first batch (objects 1 to 100) was committed and logged; the
# second, in hand when its slave died, was rolled back by the database.
[ "$(archive_ids a)" = "$(seq 100001 100100)" ] || fail "host a's archive does not hold exactly its first batch"
[ "$(logged_ids "$job" a)" = "$(archive_ids a)" ] || fail "the job log's inserts of host a are not its first batch: $(logged_ids "$job" a | wc -l) logged, $(logged_ids "$job" a | head -1) to $(logged_ids "$job" a | tail -1)"
# Host b: aborted at object 150, where its user exit held it; what it had
# done was committed (its rows are its shop's first 150) and each of them is
# logged as inserted.
[ "$(archive_ids b)" = "$(seq 200001 200150)" ] ||
  fail "host b's archive holds $(archive_ids b | wc -l) rows, not the first 150 of its shop, which it had reached when it was aborted"
[ "$(logged_ids "$job" b)" = "$(archive_ids b)" ] || fail "the job log's inserts of host b are not the rows it committed"
echo "RemoteSlaves: a slave killed in its second batch passed ($((SECONDS - started)) s)"
