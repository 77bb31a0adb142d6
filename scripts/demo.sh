#!/usr/bin/env bash
# Builds the system in ./build and runs the transfer demo: two SQLite
# databases made in a fresh work folder, the OleDB plug-in loaded by name,
# and a data transfer from the source database into the target database.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEP_BUILD_DIR:-build}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target zep-transfer-demo
exec "$build/bin/zep-transfer-demo" "$@"
