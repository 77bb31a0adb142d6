#!/usr/bin/env bash
# ScriptOptions: every script in scripts/ answers -h and --help with its
# usage on standard output and exit code 0, and refuses an option it does
# not know with exit code 2, before it does anything: an option is never
# taken for a file name, and neither answer builds, installs or makes a file.
#
#   ScriptOptions_test.sh <source folder>
#   ScriptOptions_test.sh -h | --help
#
# The scripts run from a view of the checkout in a folder of their own,
# called by a path relative to it as a reader in another folder would, with
# stand-ins for the programs they would build, test or install with (cmake,
# ctest, ninja, apt-get, sudo, dpkg-query), which fail and say so when
# called.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "ScriptOptions: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { usage >&2; exit 2; }
source_dir=$(cd -- "$1" && pwd)

dir=$(mktemp -d "${TMPDIR:-/tmp}/zep-scriptoptions-XXXXXX")
cleanup() { rm -rf -- "$dir"; }
trap cleanup EXIT
mkdir -p "$dir/stand-ins"
for p in cmake ctest ninja apt-get sudo dpkg-query; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$p" "$dir" >"$dir/stand-ins/$p"
done
chmod 755 "$dir/stand-ins"/*

failures=0
fail() { echo "ScriptOptions: $*" >&2; failures=$((failures + 1)); }

shopt -s nullglob
scripts=("$source_dir"/scripts/*.sh)
[ ${#scripts[@]} -gt 0 ] || { echo "ScriptOptions: no script in $source_dir/scripts" >&2; exit 1; }

# A folder holding a view of the checkout: a copy of the scripts, the
# other entries linked in (the builds left out).
fresh() {
  rm -rf -- "${dir:?}/work"
  mkdir -p "$dir/work/checkout/scripts"
  cp -- "${scripts[@]}" "$dir/work/checkout/scripts/"
  local entry
  for entry in "$source_dir"/*; do
    case $(basename -- "$entry") in scripts | build | build-*) continue ;; esac
    ln -s -- "$entry" "$dir/work/checkout/$(basename -- "$entry")"
  done
}
fresh
baseline=$(cd "$dir/work" && find . | sort)

# Runs the copy of a script with its arguments in that folder; sets rc,
# out, err.
run() {
  local script=checkout/scripts/$(basename -- "$1")
  shift
  rm -f -- "$dir/called"
  rc=0
  (cd "$dir/work" && PATH="$dir/stand-ins:$PATH" bash "$script" "$@") >"$dir/out" 2>"$dir/err" </dev/null || rc=$?
  out=$(cat "$dir/out")
  err=$(cat "$dir/err")
}

# What must hold after every run: nothing made, nothing built or installed.
untouched() {
  local what=$1 now
  now=$(cd "$dir/work" && find . | sort)
  if [ "$now" != "$baseline" ]; then
    fail "$what made $(comm -13 <(echo "$baseline") <(echo "$now") | tr '\n' ' ')"
    fresh
  fi
  if [ -e "$dir/called" ]; then fail "$what called: $(cat "$dir/called")"; fi
}

for script in "${scripts[@]}"; do
  name=$(basename -- "$script")
  for help in -h --help; do
    run "$script" "$help"
    [ "$rc" -eq 0 ] || fail "$name $help: exit code $rc, not 0: $err"
    case $out in *"$name"*) ;; *) fail "$name $help: the usage on standard output does not name $name: $out" ;; esac
    untouched "$name $help"
  done
  for option in --no-such-option -x; do
    run "$script" "$option"
    [ "$rc" -eq 2 ] || fail "$name $option: exit code $rc, not 2"
    case $err in *"$option"*) ;; *) fail "$name $option: standard error does not name the option: $err" ;; esac
    untouched "$name $option"
  done
done

# Options of make-config-db.sh stand anywhere; "--" ends them.
run "$source_dir/scripts/make-config-db.sh" nightly.sqlite --help
[ "$rc" -eq 0 ] || fail "make-config-db.sh nightly.sqlite --help: exit code $rc, not 0"
untouched "make-config-db.sh nightly.sqlite --help"
run "$source_dir/scripts/make-config-db.sh" nightly.sqlite --demos
[ "$rc" -eq 2 ] || fail "make-config-db.sh nightly.sqlite --demos: exit code $rc, not 2"
untouched "make-config-db.sh nightly.sqlite --demos"

if [ $failures -ne 0 ]; then
  echo "ScriptOptions: $failures failure(s)" >&2
  exit 1
fi
echo "ScriptOptions: ${#scripts[@]} scripts answer -h, --help and an unknown option as they should"
