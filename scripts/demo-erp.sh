#!/usr/bin/env bash
# Installs the simulated ERP with its Sales sample in a folder, for the demo
# and for the tests that run profiles against it:
#
#   scripts/demo-erp.sh <folder>
#   scripts/demo-erp.sh -h | --help     # this text
#
# Makes, unless they are there already (a second run keeps the ERP's rows):
#   <folder>/vrx/Sales.vrx      a copy of the Sales bundle of the build
#   <folder>/erpsim.conf        one bus component, cn=ERP100,ou=buscomponents,o=zolta
#                               (company 100), kept in <folder>/stores/erp100.db
#   <folder>/stores/erp100.db   the sample rows: 50 customers with addresses,
#                               40 orders with their lines, 150 items
# and registers, in the registry file that ZEPREGISTRY names, the ERP's
# connector, the bundle's classes and the "Y4" plug-in. The programs come
# from the build in ${ZEP_BUILD_DIR:-build}, which must be built already.
#
# A program that uses the ERP needs two settings in its environment:
#   ERPSIM_CONFIG=<folder>/erpsim.conf  ZEPVRXS=<folder>/vrx
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "demo-erp.sh: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { echo "demo-erp.sh: one folder, please" >&2; usage >&2; exit 2; }
[ -n "${ZEPREGISTRY:-}" ] || { echo "$0: ZEPREGISTRY must name the registry file to register in" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${ZEP_BUILD_DIR:-build}
case $build in /*) ;; *) build="$root/$build" ;; esac
bin="$build/bin"
for f in erpsim-admin erpsim-connector.so erpsim-engine.so libZEPY4-2.0-mt.so zepregsvr; do
  [ -e "$bin/$f" ] || { echo "$0: $bin/$f is missing; build the system first" >&2; exit 1; }
done
[ -d "$build/samples/Sales.vrx" ] || { echo "$0: $build/samples/Sales.vrx is missing; build the system first" >&2; exit 1; }

folder=$(cd -- "$1" && pwd)
bundle="$folder/vrx/Sales.vrx"
config="$folder/erpsim.conf"
store="$folder/stores/erp100.db"

if [ ! -e "$bundle" ]; then
  mkdir -p -- "$folder/vrx"
  cp -R -- "$build/samples/Sales.vrx" "$bundle"
fi
if [ ! -e "$config" ]; then
  cat > "$config" <<'EOF'
# The simulated ERP of the demo: one bus component.
bus.default.backend=cn=ERP100,ou=buscomponents,o=zolta

[cn=ERP100,ou=buscomponents,o=zolta]
company=100
running=yes
store=stores/erp100.db
EOF
fi
if [ ! -e "$store" ]; then
  mkdir -p -- "$folder/stores"
  "$bin/erpsim-admin" seed "$config" "$bundle" >/dev/null
fi

"$bin/zepregsvr" "$bin/erpsim-connector.so" >/dev/null
"$bin/erpsim-admin" register "$bundle" "$bin/erpsim-engine.so" >/dev/null
"$bin/zepregsvr" "$bin/libZEPY4-2.0-mt.so" >/dev/null
