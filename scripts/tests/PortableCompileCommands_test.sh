#!/usr/bin/env bash
# PortableCompileCommands: a second checkout, built beside this one through
# ccache, reuses this build's objects. scripts/build.sh lets ccache make the
# checkout's paths relative where they name a file or an include folder
# (CCACHE_BASEDIR), but ccache hashes every other argument, and every source,
# as it stands: a checkout's path there (a -D value naming a built program or
# a source file) makes each checkout compile its own objects. So no compile
# command of the build holds the source or the build folder other than as a
# file or an include folder, and no source or header generated into the
# build folder holds either.
#
#   PortableCompileCommands_test.sh <source folder> <build folder>
#   PortableCompileCommands_test.sh -h | --help
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "PortableCompileCommands: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
esac
[ $# -eq 2 ] || { usage >&2; exit 2; }
source_dir=$1
build_dir=$2
commands=$build_dir/compile_commands.json
[ -f "$commands" ] || {
  echo "PortableCompileCommands: $commands is missing; configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
  exit 1
}

# The folders as CMake wrote them and as the file system resolves them.
roots=("$source_dir" "$build_dir" "$(realpath -- "$source_dir")" "$(realpath -- "$build_dir")")

failures=0
fail() { echo "PortableCompileCommands: $*" >&2; failures=$((failures + 1)); }

# One command a line in CMake's file (JSON: \\ and \" unescaped here); its
# arguments are split at blanks, which is enough to find a path inside one.
while IFS= read -r command; do
  file=${command##* }
  for arg in $command; do
    for root in "${roots[@]}"; do
      case $arg in
        *"$root"*) ;;
        *) continue ;;
      esac
      case $arg in
        "$root"* | -I"$root"* | -isystem"$root"* | -iquote"$root"* | -include"$root"*) ;;
        *) fail "the command for $file holds the checkout's path in $arg" ;;
      esac
      break
    done
  done
done < <(sed -n 's/^ *"command": "\(.*\)",\{0,1\}$/\1/p' "$commands" |
           sed 's/\\\\/\x01/g; s/\\"/"/g; s/\x01/\\/g')

# Sources and headers the build writes for the compiler (CMake's own files
# under CMakeFiles/ are checks of the compiler, not part of the build).
while IFS= read -r -d '' generated; do
  for root in "${roots[@]}"; do
    if grep -qF -- "$root" "$generated"; then
      fail "$generated holds the checkout's path $root"
      break
    fi
  done
done < <(find "$build_dir" -path '*/CMakeFiles' -prune -o -type f \
           \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) -print0)

if [ $failures -ne 0 ]; then
  echo "PortableCompileCommands: $failures finding(s); a test names a built program or a file of the" \
       "checkout through zep_test_paths (cmake/ZepHelpers.cmake), which finds it at run time" >&2
  exit 1
fi
