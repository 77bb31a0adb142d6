#!/usr/bin/env bash
# Builds the system in ./build and runs the demo profile through the server
# program: a demo configuration database and three SQLite databases in a
# work folder, the simulated ERP with its Sales sample there too
# (scripts/demo-erp.sh), the program, the "OleDB" and "Y4" plug-ins and the
# ERP registered in a registry file of that folder, and the profile
# "DemoTransfer" run from the program's command line (slave processes
# included): the shop's items into the archive, then the ERP's Sales
# customers into the Sales database. Run it again with the same folder: the
# second run updates the rows the first inserted. The items couple's user
# exits (exe/ZEPServer/sql/demo-exits.sql, added to the demo configuration)
# leave out items under 0.60, archive names in capitals and log one line of
# information per run in the job log.
#
#   scripts/demo.sh [folder]        # default: a new temporary folder
#   scripts/demo.sh -h | --help     # this text
#
# It builds zepclient too, for the README's examples. Exit codes: the
# server's for the run (0 to 4, see the README), 2 for wrong arguments.
set -euo pipefail

# Read before the cd below: $0 may be a path relative to the caller's folder.
usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
}
case "${1:-}" in
  -h | -\? | --help) usage; exit 0 ;;
  -*) echo "demo.sh: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "demo.sh: one folder at most" >&2; usage >&2; exit 2
fi
cd "$(dirname "$0")/.."

build=${ZEP_BUILD_DIR:-build}

scripts/build.sh ZEPServer zepclient ZEPOleDB ZEPY4 zepregsvr erpsim-admin erpsim-engine \
  erpsim-connector erpsim_sales_sample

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

# The program, the plug-ins and the ERP are found through this registry
# file only; the ERP's configuration and its VRX folder through these two
# settings.
export ZEPREGISTRY="$folder/registry"
"$build/bin/zepregsvr" "$build/bin/libZEPOleDB-2.0-mt.so" >/dev/null
"$build/bin/ZEPServer-2.0-mt" -RegServer >/dev/null
ZEP_BUILD_DIR="$build" scripts/demo-erp.sh "$folder"
export ERPSIM_CONFIG="$folder/erpsim.conf" ZEPVRXS="$folder/vrx"

echo "Work folder: $folder"
set +e
"$build/bin/ZEPServer-2.0-mt" -PROFILE:DemoTransfer -VERBOSE:1 -NoTimeout \
  /Provider:SQLServer "/Server:$config" /Database:main /User:zep /Password:zep
level=$?
set -e
echo "Error level of the run: $level"
echo "Archive rows:"
sqlite3 "$folder/config-archive.sqlite" "SELECT ID, NAME, AMOUNT FROM ITEMS ORDER BY ID"
echo "Sales customers from the ERP (the first five of $(sqlite3 "$folder/config-sales.sqlite" "SELECT COUNT(*) FROM CUSTOMERS")):"
sqlite3 "$folder/config-sales.sqlite" "SELECT CustNo, CustName, Since, Active FROM CUSTOMERS ORDER BY CustNo LIMIT 5"
echo "Job log: objects inserted and updated by each run's transfers:"
sqlite3 "$config" "SELECT j.JOBID, a.CLASSSRCNAME, SUM(t.TRANSACTYPE = 1), SUM(t.TRANSACTYPE = 2) FROM ZEP_Job j
  JOIN ZEP_JobAction a ON a.JOBID = j.JOBID JOIN ZEP_Transaction t ON t.JOBACTIONID = a.JOBACTIONID
  WHERE a.ACTIONTYPE = 3 GROUP BY a.JOBACTIONID ORDER BY a.JOBACTIONID"
echo "Information logged by the items couple's user exits (one line per run):"
sqlite3 "$config" "SELECT NOTE FROM ZEP_Transaction WHERE TRANSACTYPE = 6 ORDER BY TRANSACTIONID"
exit $level
