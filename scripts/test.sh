#!/usr/bin/env bash
# Builds everything in ./build (scripts/build.sh) and runs the whole test suite.
# Fails when a test fails or when no test ran.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEP_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/build.sh
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
