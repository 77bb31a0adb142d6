#!/usr/bin/env bash
# client-vs-console.sh: a large transfer through zepclient against the same
# transfer on the console, both at verbose level 1 (a line per object, which
# zepclient gets from the main process across processes), to see that a
# client keeps up with the console.
#
#   exe/ZEPServer/bench/client-vs-console.sh [build folder] [rows] [runs] [busy loops]
#
# Makes a demo folder (scripts/make-config-db.sh --demo, no user exits) in a
# temporary folder, fills the shop with <rows> items (default 200000), sets
# the items couple's batches to 1000, and runs the profile "DemoTransfer"
# <runs> times (default 3) each way, the two taking turns, with standard
# output and error in files of the folder. With <busy loops> above 0
# (default 0) that many busy loops run beside the runs, all of them on
# processors 0 and 1 (taskset). Prints the wall-clock seconds of each run
# and the ratio of the medians; the folder and the loops go when the script
# ends.
set -euo pipefail
cd "$(dirname "$0")/../../.."

rows=${2:-200000}
runs=${3:-3}
busy=${4:-0}
. exe/ZEPServer/bench/demo-folder.sh
demo_folder "${1:-build}" "$rows" client
sqlite3 -bail "$config" "DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"

pin=()
if [ "$busy" -gt 0 ]; then
  pin=(taskset -c 0,1)
  for _ in $(seq "$busy"); do
    taskset -c 0,1 sh -c 'while :; do :; done' &
    loops+=($!)
  done
fi

connect=(/Provider:SQLServer "/Server:$config" /Database:main /User:zep /Password:zep)
# One run, console or client: its seconds.
run() {
  sqlite3 -bail "$folder/config-archive.sqlite" "DELETE FROM ITEMS"
  local start end
  start=$(date +%s.%N)
  if [ "$1" = console ]; then
    "${pin[@]}" "$build/bin/ZEPServer-2.0-mt" -PROFILE:DemoTransfer -VERBOSE:1 -NoTimeout "${connect[@]}" \
      >"$folder/out.txt" 2>"$folder/err.txt" || { echo "the console run failed: $(tail -3 "$folder/err.txt")" >&2; exit 1; }
  else
    "${pin[@]}" "$build/bin/zepclient" "-Init:/ADAPTER:OleDB ${connect[*]}" "-Execute:/PROFILE:DemoTransfer /VERBOSE:1" \
      >"$folder/out.txt" 2>"$folder/err.txt" || { echo "the client run failed: $(tail -3 "$folder/err.txt")" >&2; exit 1; }
  fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A times
for _ in $(seq "$runs"); do
  for way in console client; do times[$way]+="$(run $way) "; done
done
console=$(echo "${times[console]}" | tr ' ' '\n' | grep . | median)
client=$(echo "${times[client]}" | tr ' ' '\n' | grep . | median)
echo "rows $rows, busy loops $busy, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "console (s):   ${times[console]}"
echo "zepclient (s): ${times[client]}"
echo "zepclient / console (medians): $(echo "scale=2; $client / $console" | bc)"
