#!/usr/bin/env bash
# Builds ./build (RelWithDebInfo: optimised, assert() off) with plain CMake and Ninja, through
# ccache when it is installed.
#
#   scripts/build.sh [target...]     # default: everything
#   ZEP_PGO=1 scripts/build.sh       # for packaging and benchmarks: lay the code out by a
#                                    # profile of the transfer and of script exits
#   scripts/build.sh -h | --help     # this text
#
# With ZEP_PGO=1 a first build with counters in ./build-train (only the two benchmarks and
# what they load) runs a 20,000-row transfer and the script benchmark once, and the main
# build is optimised by what they counted (hot paths together, cold ones apart). That build
# cannot go through ccache and takes several times as long; it buys a few per cent of the
# transfer's instructions.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
for arg in "$@"; do
  case $arg in
    -h | --help) usage; exit 0 ;;
    -*) echo "build.sh: unknown option \"$arg\" (the arguments are target names)" >&2; usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."

build=${ZEP_BUILD_DIR:-build}
train=${build%/}-train
# Let ccache (when present) reuse objects built in another checkout: it makes the paths of
# files and include folders relative to this one, and no compile command holds the checkout's
# path anywhere else (the tests find what they start and read at run time).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc 2>/dev/null || echo 2)

profile=
if [ "${ZEP_PGO:-0}" != 0 ]; then
  counts=$(realpath -m "$train")/counts
  cmake -S . -B "$train" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEP_BUILD_TESTS=OFF \
    -DZEP_PROFILE_GENERATE="$counts" >/dev/null
  cmake --build "$train" -j "$jobs" --target OleDBTransferBench vbscript_bench
  rm -rf "$counts"
  { "$train/bin/OleDBTransferBench" --rows=20000 && "$train/bin/vbscript_bench" --benchmark_min_time=0.01; } \
    >"$train/training.log" 2>&1 || { cat "$train/training.log" >&2; echo "build.sh: the training run failed" >&2; exit 1; }
  # A count file is named after its object's full path, with '#' for '/': the main build
  # looks for it under its own folder's name.
  profile=$(realpath -m "$build")/profile
  rm -rf "$profile" && mkdir -p "$profile"
  from=$(realpath "$train" | tr / '#')
  to=$(realpath -m "$build" | tr / '#')
  for f in "$counts"/*.gcda; do
    name=${f##*/}
    mv "$f" "$profile/$to${name#"$from"}"
  done
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEP_PROFILE_USE="$profile" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$jobs" --target "$@"
else
  cmake --build "$build" -j "$jobs"
fi
