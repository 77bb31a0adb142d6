#!/usr/bin/env bash
# busy-console-run.sh: the console run of a large transfer on a busy machine,
# at log level All and at WarningError, to see that the threads a run waits
# for (the job log's writer, the output workers) are not starved by the
# rest of the machine.
#
#   exe/ZEPServer/bench/busy-console-run.sh [build folder] [rows] [runs] [verbose level]
#
# Makes a demo folder (scripts/make-config-db.sh --demo, no user exits) in a
# temporary folder, fills the shop with <rows> items (default 100000), sets
# the items couple's batches to 1000, and runs the profile "DemoTransfer"
# <runs> times (default 3) at each level, the levels taking turns, at the
# verbose level given (default
# 1: a line per object, which the slave hands to the main process) on
# processors 0 and 1 (taskset)
# beside four busy loops pinned to the same two, printing the wall-clock
# seconds of each run and the ratio of the medians. Output goes to files of
# the folder; the folder and the loops go when the script ends.
set -euo pipefail
cd "$(dirname "$0")/../../.."

rows=${2:-100000}
runs=${3:-3}
verbose=${4:-1}
. exe/ZEPServer/bench/demo-folder.sh
demo_folder "${1:-build}" "$rows" busy

for _ in 1 2 3 4; do
  taskset -c 0,1 sh -c 'while :; do :; done' &
  loops+=($!)
done

# One run at log level $1 (2 All, 1 WarningError): its seconds.
run() {
  sqlite3 -bail "$folder/config-archive.sqlite" "DELETE FROM ITEMS"
  sqlite3 -bail "$config" "UPDATE ZEP_Profile SET LOGLEVELTYPE = $1 WHERE NAME = 'DemoTransfer'"
  local start end
  start=$(date +%s.%N)
  taskset -c 0,1 "$build/bin/ZEPServer-2.0-mt" -PROFILE:DemoTransfer -VERBOSE:"$verbose" -NoTimeout /Provider:SQLServer \
    "/Server:$config" /Database:main /User:zep /Password:zep >"$folder/out.txt" 2>"$folder/err.txt" ||
    { echo "the run failed: $(tail -3 "$folder/err.txt")" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The levels take turns, so that a change of the machine's load meanwhile
# falls on both.
declare -A times
for _ in $(seq "$runs"); do
  for level in 2 1; do times[$level]+="$(run $level) "; done
done
all=$(echo "${times[2]}" | tr ' ' '\n' | grep . | median)
warnerr=$(echo "${times[1]}" | tr ' ' '\n' | grep . | median)
echo "rows $rows, verbose $verbose, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "All (s):          ${times[2]}"
echo "WarningError (s): ${times[1]}"
echo "All / WarningError (medians): $(echo "scale=2; $all / $warnerr" | bc)"
