#!/usr/bin/env bash
# Builds everything in ./build (RelWithDebInfo: optimised, assert() off) and runs the whole test suite.
# Fails when a test fails or when no test ran.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEP_BUILD_DIR:-build}
# Let ccache (when present) reuse objects built in another checkout.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
