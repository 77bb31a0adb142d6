#!/usr/bin/env bash
# Builds the suite under a sanitizer in a folder of its own and runs it through ctest.
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, leaks checked
#   scripts/sanitize.sh thread    ThreadSanitizer
#   scripts/sanitize.sh -h | --help   this text
# Extra arguments go to ctest (for example -R MVThread). The build folder is kept between runs,
# so a second run only rebuilds what changed. ZEP_SANITIZE_JOBS sets the parallelism (default 3).
# The run fails when a test fails or when any process a test started left a report.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
for arg in "$@"; do
  case $arg in -h | --help) usage; exit 0 ;; esac
done
mode=${1:-}
shift || true
case "$mode" in
  address) build=${ZEP_BUILD_DIR:-build-asan} ;;
  thread) build=${ZEP_BUILD_DIR:-build-tsan} ;;
  -*) echo "sanitize.sh: unknown option \"$mode\"" >&2; usage >&2; exit 2 ;;
  *) echo "sanitize.sh: the first argument is address or thread${mode:+, not \"$mode\"}" >&2; usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

# Every process the tests start (servers, slaves and clients, on this host or, through
# RemoteSlaves, another) writes its reports into one folder, checked after the run: a report
# of a process whose exit status no test reads would otherwise go with its output.
mkdir -p "$build"
reports="$(cd "$build" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
case "$mode" in
  address)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    # intercept_tls_get_addr=0: the runtime's record of a thread's dynamic TLS (what dlopen'd
    # modules' thread_locals live in) takes some of this glibc's blocks for an older layout,
    # by their address, and the leak check at exit then faults reading a range that is none
    # ("Tracer caught signal 11"): where the blocks fall changes with the length of the
    # checkout's path. Without the record, the check reads no dynamic TLS.
    export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0:log_path=$reports/asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    ;;
  thread)
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp:log_path=$reports/tsan${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
    ;;
esac

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${ZEP_SANITIZE_JOBS:-3}

# Benchmarks measure speed, which means nothing under a sanitizer: leave them out.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEP_BUILD_BENCH=OFF \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
      -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs"
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@" || status=$?
shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -ne 0 ]; then
  echo "sanitize: ${#found[@]} report(s) of the tests' processes in $reports:" >&2
  for f in "${found[@]}"; do
    echo "--- $f" >&2
    cat -- "$f" >&2
  done
  status=1
fi
exit $status
