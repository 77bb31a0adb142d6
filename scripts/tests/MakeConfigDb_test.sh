#!/usr/bin/env bash
# MakeConfigDb: make-config-db.sh --demo leaves nothing behind when one of
# its steps fails (a disk that is full) or when it is stopped in the middle
# (Ctrl-C, SIGTERM), so that running it again makes the databases: at each
# call of sqlite3 in turn, a stand-in fails as a full disk does, or stops the
# script as Ctrl-C at a terminal does (SIGINT to the whole process group) or
# a kill does (SIGTERM to the script), and then lets the real sqlite3 run.
# Nothing waits for a time: the stand-in acts at the moment it is called.
#
#   MakeConfigDb_test.sh <source folder>
#   MakeConfigDb_test.sh -h | --help
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "MakeConfigDb: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { usage >&2; exit 2; }
source_dir=$(cd -- "$1" && pwd)
script="$source_dir/scripts/make-config-db.sh"
real=$(command -v sqlite3) || { echo "MakeConfigDb: the sqlite3 program is missing" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/zep-makeconfigdb-XXXXXX")
cleanup() { rm -rf -- "$dir"; }
trap cleanup EXIT
mkdir -p "$dir/stand-ins" "$dir/out"
cat >"$dir/stand-ins/sqlite3" <<'STANDIN'
#!/bin/sh
n=$(($(cat "$ZEP_TEST_COUNT") + 1))
echo "$n" >"$ZEP_TEST_COUNT"
if [ "$n" -eq "$ZEP_TEST_AT" ]; then
  case $ZEP_TEST_HOW in
    fail) echo "Error: database or disk is full" >&2; exit 13 ;;
    INT) kill -INT 0 ;;
    TERM) kill -TERM "$PPID" ;;
  esac
fi
exec "$ZEP_TEST_SQLITE3" "$@"
STANDIN
chmod 755 "$dir/stand-ins/sqlite3"

failures=0
fail() { echo "MakeConfigDb: $*" >&2; failures=$((failures + 1)); }

# Runs the script in a process group of its own (as a terminal runs a
# command) on demo.sqlite in $dir/out; sets rc and err.
run() {
  echo 0 >"$dir/count"
  rc=0
  (cd "$dir/out" && ZEP_TEST_COUNT="$dir/count" ZEP_TEST_AT="$1" ZEP_TEST_HOW="$2" ZEP_TEST_SQLITE3="$real" \
    PATH="$dir/stand-ins:$PATH" setsid bash "$script" demo.sqlite --demo; exit $?) >/dev/null 2>"$dir/err" </dev/null ||
    rc=$?
  err=$(cat "$dir/err")
}
# The files in the output folder, hidden ones too.
files() { (cd "$dir/out" && find . -mindepth 1 | sort | tr '\n' ' '); }

# A run that nothing stops makes its four databases with this many calls.
run 0 none
[ "$rc" -eq 0 ] || { echo "MakeConfigDb: a plain run failed ($rc): $err" >&2; exit 1; }
calls=$(cat "$dir/count")
made=$(files)
[ "$made" = "./demo-archive.sqlite ./demo-sales.sqlite ./demo-shop.sqlite ./demo.sqlite " ] ||
  { echo "MakeConfigDb: a plain run made $made" >&2; exit 1; }
rm -rf -- "${dir:?}/out" && mkdir "$dir/out"

for at in $(seq 1 "$calls"); do
  for how in fail INT TERM; do
    run "$at" "$how"
    [ "$rc" -ne 0 ] || fail "$how at sqlite3 call $at of $calls: exit code 0"
    left=$(files)
    [ -z "$left" ] || fail "$how at sqlite3 call $at of $calls left $left"
    run 0 none
    [ "$rc" -eq 0 ] || fail "$how at sqlite3 call $at of $calls: the run after it failed ($rc): $err"
    [ "$(files)" = "$made" ] || fail "$how at sqlite3 call $at of $calls: the run after it made $(files)"
    rm -rf -- "${dir:?}/out" && mkdir "$dir/out"
  done
done

if [ $failures -ne 0 ]; then
  echo "MakeConfigDb: $failures failure(s)" >&2
  exit 1
fi
echo "MakeConfigDb: stopped or failed at each of its $calls steps, make-config-db.sh --demo left nothing and ran again"
