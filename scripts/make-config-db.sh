#!/usr/bin/env bash
# Makes a fresh configuration database for the server: a SQLite file with
# every configuration table, the job-log tables and the English type rows.
#
#   scripts/make-config-db.sh <file> [--demo]
#   scripts/make-config-db.sh -h | --help        # this text
#
# --demo adds the demo configuration: three instance databases beside <file>
# (<name>-shop.sqlite with three items, <name>-archive.sqlite empty,
# <name>-sales.sqlite with an empty table of customers) and the profile
# "DemoTransfer" that copies the shop's items into the archive, then the
# Sales customers of the simulated ERP into <name>-sales.sqlite (the ERP is
# installed beside by scripts/demo-erp.sh).
# An existing file is refused and left as it is. Options may stand before or
# after the file name; a file name that begins with "-" follows "--".
# Exit codes: 0 made (its path on standard output), 1 failed, 2 wrong arguments.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
refuse() { echo "make-config-db.sh: $1" >&2; usage >&2; exit 2; }
file=
demo=0
options=1
for arg in "$@"; do
  if [ $options -eq 1 ]; then
    case $arg in
      -h | --help) usage; exit 0 ;;
      --demo) demo=1; continue ;;
      --) options=0; continue ;;
      -*) refuse "unknown option \"$arg\"" ;;
    esac
  fi
  [ -z "$file" ] || refuse "one file, please: \"$file\" and \"$arg\""
  [ -n "$arg" ] || refuse "the file name is empty"
  file=$arg
done
[ -n "$file" ] || refuse "no file named"

sql_dir="$(cd "$(dirname "$0")/../exe/ZEPServer/sql" && pwd)"
command -v sqlite3 >/dev/null || { echo "$0: the sqlite3 program is missing; run scripts/setup.sh" >&2; exit 1; }

dir=$(dirname -- "$file")
[ -d "$dir" ] || { echo "$0: folder $dir does not exist" >&2; exit 1; }
dir=$(cd -- "$dir" && pwd)
name=$(basename -- "$file")
target="$dir/$name"
base="${name%.*}"
shop="$dir/$base-shop.sqlite"
archive="$dir/$base-archive.sqlite"
sales="$dir/$base-sales.sqlite"

refuse_existing() {
  for f in "$@"; do
    if [ -e "$f" ] || [ -L "$f" ]; then
      echo "$0: $f exists already; choose another name or remove it first" >&2
      exit 1
    fi
  done
}
refuse_existing "$target"
[ $demo -eq 0 ] || refuse_existing "$shop" "$archive" "$sales"

# Built under temporary names in a folder of this run's own beside the file,
# then linked into place, which fails rather than replace a file made
# meanwhile. A run that fails (a full disk) or is stopped (Ctrl-C, a kill)
# leaves nothing: neither its temporary folder nor a database it had placed
# already, so that running it again finds every name free. The traps are set
# before anything is made: bash does not run an EXIT trap at every signal
# that stops it (not at a SIGTERM that comes while it waits for a pipeline).
work=
made=()
finished=0
cleanup() {
  [ -z "$work" ] || rm -rf -- "$work"
  if [ $finished -eq 0 ]; then
    local f
    for f in ${made[@]+"${made[@]}"}; do rm -f -- "$f"; done
  fi
}
trap cleanup EXIT
for signal in INT TERM HUP; do
  # Cleaned up, then ended by the same signal, as its caller expects.
  trap "cleanup; trap - $signal EXIT; kill -$signal \$\$" "$signal"
done
work=$(mktemp -d "$dir/.$name.XXXXXX")
tmp="$work/$name"

sqlite3 -bail "$tmp" < "$sql_dir/config-schema.sql" > /dev/null

# Places a finished temporary database at its name; fails when the name is
# taken (what this run placed before goes again, by cleanup).
place() {
  if ! ln -- "$1" "$2" 2>/dev/null; then
    echo "$0: $2 exists already or cannot be made; nothing was changed there" >&2
    exit 1
  fi
  made+=("$2")
  rm -f -- "$1"
}

if [ $demo -eq 1 ]; then
  quote() { printf '%s' "${1//\'/\'\'}"; }
  sql=$(<"$sql_dir/config-demo.sql")
  sql=${sql//@SOURCE_DB@/$(quote "$shop")}
  sql=${sql//@TARGET_DB@/$(quote "$archive")}
  sql=${sql//@SALES_DB@/$(quote "$sales")}
  printf '%s\n' "$sql" | sqlite3 -bail "$tmp"

  for db in shop archive; do
    t="$work/$base-$db.sqlite"
    sqlite3 -bail "$t" < "$sql_dir/demo-items.sql"
    if [ $db = shop ]; then
      sqlite3 -bail "$t" "INSERT INTO ITEMS VALUES (1, 'Pencil', 0.5); INSERT INTO ITEMS VALUES (2, 'Ruler', 1.25); INSERT INTO ITEMS VALUES (3, 'Eraser', 0.75);"
      place "$t" "$shop"
    else
      place "$t" "$archive"
    fi
  done
  t="$work/$base-sales.sqlite"
  sqlite3 -bail "$t" < "$sql_dir/demo-customers.sql"
  place "$t" "$sales"
fi
place "$tmp" "$target"
finished=1
echo "$target"
