#!/usr/bin/env bash
# Builds the system in ./build and runs the demo profile through the server
# program: a demo configuration database and two SQLite databases with
# sample rows in a work folder, the program and the "OleDB" plug-in
# registered in a registry file of that folder, and the profile
# "DemoTransfer" run from the program's command line (slave processes
# included). Run it again with the same folder: the second run updates the
# rows the first inserted. The couple's user exits (exe/ZEPServer/sql/
# demo-exits.sql, added to the demo configuration) leave out items under
# 0.60, archive names in capitals and log one line of information per run
# in the job log.
#
#   scripts/demo.sh [folder]        # default: a new temporary folder
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEP_BUILD_DIR:-build}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target ZEPServer ZEPOleDB zepregsvr

folder=${1:-}
if [ -z "$folder" ]; then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/zep-demo-XXXXXX")
fi
mkdir -p -- "$folder"
folder=$(cd -- "$folder" && pwd)
config="$folder/config.sqlite"
if [ ! -e "$config" ]; then
  scripts/make-config-db.sh "$config" --demo >/dev/null
  sqlite3 -bail "$config" < exe/ZEPServer/sql/demo-exits.sql
fi

# The program and the plug-in are found through this registry file only.
export ZEPREGISTRY="$folder/registry"
"$build/bin/zepregsvr" "$build/bin/libZEPOleDB-2.0-mt.so" >/dev/null
"$build/bin/ZEPServer-2.0-mt" -RegServer >/dev/null

echo "Work folder: $folder"
set +e
"$build/bin/ZEPServer-2.0-mt" -PROFILE:DemoTransfer -VERBOSE:1 -NoTimeout \
  /Provider:SQLServer "/Server:$config" /Database:main /User:zep /Password:zep
level=$?
set -e
echo "Error level of the run: $level"
echo "Archive rows:"
sqlite3 "$folder/config-archive.sqlite" "SELECT ID, NAME, AMOUNT FROM ITEMS ORDER BY ID"
echo "Information logged by the couple's user exits (one line per run):"
sqlite3 "$config" "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 6 ORDER BY TRANSACTIONID"
exit $level
