# demo-folder.sh: sourced by the benchmark scripts of this folder.
#
#   . exe/ZEPServer/bench/demo-folder.sh
#   demo_folder <build folder> <rows> <name>
#
# Makes a demo folder (scripts/make-config-db.sh --demo, no user exits) in a
# temporary folder named after <name>, registers the build's programs in a
# registry of its own, fills the shop with <rows> items and sets the items
# couple's batches to 1000. Sets build, folder and config, exports the
# variables a run needs, and removes the folder, and every busy loop whose
# process id the caller adds to loops, when the script ends. Run from the
# top of the checkout.
loops=()
demo_folder() {
  build=$(cd -- "$1" && pwd)
  folder=$(mktemp -d "${TMPDIR:-/tmp}/zep-$3-XXXXXX")
  trap demo_folder_cleanup EXIT
  config="$folder/config.sqlite"
  scripts/make-config-db.sh "$config" --demo >/dev/null
  export ZEPREGISTRY="$folder/registry"
  "$build/bin/zepregsvr" "$build/bin/libZEPOleDB-2.0-mt.so" >/dev/null
  "$build/bin/ZEPServer-2.0-mt" -RegServer >/dev/null
  ZEP_BUILD_DIR="$build" scripts/demo-erp.sh "$folder" >/dev/null
  export ERPSIM_CONFIG="$folder/erpsim.conf" ZEPVRXS="$folder/vrx"
  sqlite3 -bail "$folder/config-shop.sqlite" "DELETE FROM ITEMS;
    WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < $2)
    INSERT INTO ITEMS SELECT x, 'Item ' || x, 1.5 FROM n"
  sqlite3 -bail "$config" "UPDATE ZEP_ClassCouple SET READBATCHSIZE = 1000, WRITEBATCHSIZE = 1000 WHERE CLASSCOUPLEID = 1"
}
demo_folder_cleanup() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf -- "$folder"
}
