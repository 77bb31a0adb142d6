#!/usr/bin/env bash
# Builds everything in ./build (scripts/build.sh) and runs the whole test suite.
# Fails when a test fails or when no test ran.
#
#   scripts/test.sh                 # takes no arguments
#   scripts/test.sh -h | --help     # this text
#
# Exit codes: 0 every test passed, 1 a build or a test failed, 2 wrong arguments.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "test.sh: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 0 ]; then
  echo "test.sh: takes no arguments" >&2; usage >&2; exit 2
fi
cd "$(dirname "$0")/.."

build=${ZEP_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/build.sh
# The suite sets the system's variables it needs; a shell set up for a demo folder (README)
# must not lend it its own registry, ERP or password.
for name in $(compgen -e); do
  case $name in
    ZEPREGISTRY | ERPSIM_CONFIG | ZEPVRXS | ZEPPASSWORD | ZEPSCRIPTS | ZEPCONSOLE | ZEPTRACEDIR | \
      ZEPMONITORING | ZEPMONITORINGPATH | MVUSEREXITNOUI | ZEPCOM_* | ZEPSERVER_TEST_*) unset "$name" ;;
  esac
done
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
