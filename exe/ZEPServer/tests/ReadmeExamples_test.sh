#!/usr/bin/env bash
# ReadmeExamples: runs the command examples of README.md as they are written.
#
#   ReadmeExamples_test.sh <source folder> <build folder>
#
# Every fenced block of the README whose language is "sh" runs, in the
# order of the README, in one shell with "set -e": settings and the folder
# a block changes to hold for the blocks after it, as they would for a
# reader who types them one after the other. A block right after the line
# "<!-- not run: <why> -->" is not run (it needs what a test cannot have: a
# real database server, cron, or it is this test suite itself); the test
# lists those, and every fenced block of another language, as not run.
#
# The lines of a "crontab" block run afterwards as cron runs them (see
# RunCrontabLines below), whatever the line before the block says: it is
# not run as sh, and cron is not needed.
#
# The examples run from a view of the checkout in a temporary folder: each
# top-level entry of the source folder linked in, and a "build" folder that
# holds only what scripts/demo.sh builds. HOME and TMPDIR point into the
# temporary folder, so "~/zep-demo" and the demo's own temporary folder are
# fresh and go with it. The programs are built already (CTest builds before
# it tests), so "cmake" is a stand-in that does not build: asked to build
# targets, it links their files from the build folder under test into the
# view's "build/bin" (the samples come along), so an example that needs a
# program the demo does not build fails as it would for a reader. The demo
# must not reconfigure the tree under test either. "apt-get" and "sudo" are stand-ins that fail: a
# package that scripts/setup.sh finds missing fails the test, offline.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 <source folder> <build folder>" >&2; exit 2; }
source_dir=$(cd -- "$1" && pwd)
build_dir=$(cd -- "$2" && pwd)
readme="$source_dir/README.md"
[ -f "$readme" ] || { echo "ReadmeExamples: $readme is missing" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/zep-readme-XXXXXX")
# Processes the examples started (servers, slaves) end with their runs; the
# folder goes in any case.
cleanup() { rm -rf -- "$dir"; }
trap cleanup EXIT

view="$dir/checkout"
mkdir -p "$view" "$dir/home" "$dir/tmp" "$dir/stand-ins"
for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
  [ -e "$entry" ] || continue
  name=$(basename -- "$entry")
  case $name in build | build-* | .git) continue ;; esac
  ln -s -- "$entry" "$view/$name"
done
mkdir -p "$view/build/bin"
ln -s -- "$build_dir/samples" "$view/build/samples"

cat >"$dir/stand-ins/cmake" <<EOF
#!/usr/bin/env bash
# The tree under test is built already; its configuration stays as it is.
# "--build <dir> ... --target <t>...": the files of those targets are linked
# from the tree under test into <dir>/bin.
set -euo pipefail
[ "\${1:-}" = --build ] || exit 0
into=\$2; shift 2
while [ \$# -gt 0 ] && [ "\$1" != --target ]; do shift; done
[ \$# -gt 0 ] || { echo "ReadmeExamples: the demo asked for a full build" >&2; exit 1; }
shift
mkdir -p "\$into/bin"
for target in "\$@"; do
  ninja -C "$build_dir" -t query "\$target" | sed -n 's|^    bin/||p' | while read -r file; do
    ln -sf -- "$build_dir/bin/\$file" "\$into/bin/\$file"
  done
done
EOF
for p in apt-get sudo; do
  printf '#!/bin/sh\necho "ReadmeExamples: %s %s was called: a package is missing; run scripts/setup.sh first" >&2\nexit 1\n' \
    "$p" '"$*"' >"$dir/stand-ins/$p"
done
chmod 755 "$dir/stand-ins"/*

# Splits the README into its fenced blocks: runnable ones into
# block-<n>.sh, and a line per block that is not run.
awk -v out="$dir" '
  /^<!-- not run: .* -->$/ { reason = $0; sub(/^<!-- not run: /, "", reason); sub(/ -->$/, "", reason); next }
  !inblock && /^```/ {
    inblock = 1; lang = substr($0, 4); start = NR; n++
    file = out "/block-" sprintf("%03d", n) ".sh"
    run = (lang == "sh" && reason == "")
    cron = (lang == "crontab")
    if (cron) {
      file = out "/crontab-" sprintf("%03d", n) ".txt"
      print "line " NR ": a crontab block, run as cron runs it" >> (out "/run-as-cron.txt")
    } else if (!run) {
      why = reason != "" ? reason : (lang == "" ? "not marked as sh" : "a " lang " block")
      print "line " NR ": " why >> (out "/not-run.txt")
    } else {
      print "# README.md line " NR > file
    }
    reason = ""
    next
  }
  inblock && /^```$/ { inblock = 0; if (run || cron) close(file); next }
  inblock { if (run || cron) print > file; next }
  /[^[:space:]]/ { reason = "" }
' "$readme"

shopt -s nullglob
blocks=("$dir"/block-*.sh)
[ ${#blocks[@]} -gt 0 ] || { echo "ReadmeExamples: no runnable block in $readme" >&2; exit 1; }

# One script of every runnable block, each announced before it runs.
script="$dir/examples.sh"
{
  echo 'set -e'
  for b in "${blocks[@]}"; do
    printf 'echo "=== ReadmeExamples: %s" >&2\n' "$(head -1 "$b" | sed 's/^# //')"
    tail -n +2 "$b"
    echo
  done
} >"$script"

echo "ReadmeExamples: running ${#blocks[@]} blocks of $readme"
status=0
(
  cd "$view"
  export HOME="$dir/home" TMPDIR="$dir/tmp" PATH="$dir/stand-ins:$PATH"
  unset ZEPREGISTRY ERPSIM_CONFIG ZEPVRXS ZEPCOM_REMOTE_SHELL ZEP_BUILD_DIR
  # Built already: no training build for the profile either (scripts/build.sh).
  export ZEP_PGO=0
  bash "$script" </dev/null
) || status=$?

# The crontab lines run as cron runs them: each in /bin/sh with cron's own
# environment (HOME, LOGNAME, SHELL and PATH=/usr/bin:/bin) and nothing of the
# shell of the blocks. A line names a site of the reader's own, for which the
# test stands in a fresh demo folder made by scripts/demo.sh (/srv/zep), the
# view's build/bin (/opt/zep/bin) and the demo profile "DemoTransfer" (the
# line's profile). The folder's "secret.env" exports the password; "mail",
# first on the PATH, is a stand-in whose call (the line's report of a failed
# run) fails the test. A line passes when its run ran: the demo profile has
# one more job, completed without error.
RunCrontabLines() {
  local site="$dir/site" cronbin="$dir/cron-bin" demo_log="$dir/site-demo.log"
  mkdir -p "$cronbin"
  printf '#!/bin/sh\n{ echo "mail $*"; cat; } >>"%s"\n' "$dir/mail.txt" >"$cronbin/mail"
  chmod 755 "$cronbin/mail"
  if ! (
    cd "$view"
    export HOME="$dir/home" TMPDIR="$dir/tmp" PATH="$dir/stand-ins:$PATH" ZEP_PGO=0
    unset ZEPREGISTRY ERPSIM_CONFIG ZEPVRXS ZEPCOM_REMOTE_SHELL ZEP_BUILD_DIR
    ./scripts/demo.sh "$site"
  ) >"$demo_log" 2>&1 </dev/null; then
    cat "$demo_log" >&2
    echo "ReadmeExamples: scripts/demo.sh could not make the crontab lines' site" >&2
    return 1
  fi
  (umask 077 && echo 'export ZEPPASSWORD=zep' >"$site/secret.env")
  # A sanitizer's options (scripts/sanitize.sh) are the test's, not the
  # line's: they go through.
  local sanitizer=() name
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
    [ -z "${!name+set}" ] || sanitizer+=("$name=${!name}")
  done
  local jobs="SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer' AND JOBEXECSTATUS = 2 AND JOBSTATUS < 3"
  local file line command before after
  for file in "$dir"/crontab-*.txt; do
    while IFS= read -r line || [ -n "$line" ]; do
      case $line in '' | '#'*) continue ;; esac
      command=$(printf '%s\n' "$line" | sed -E 's/^([^[:space:]]+[[:space:]]+){5}//' |
        sed -e "s#/srv/zep#$site#g" -e "s#/opt/zep/bin#$view/build/bin#g" -e 's/-PROFILE:[^[:space:]]*/-PROFILE:DemoTransfer/')
      echo "=== ReadmeExamples: the crontab line, as cron runs it: $command" >&2
      before=$(sqlite3 "$site/config.sqlite" "$jobs")
      rm -f "$dir/mail.txt"
      env -i HOME="$dir/home" LOGNAME="$(id -un)" SHELL=/bin/sh PATH="$cronbin:/usr/bin:/bin" "${sanitizer[@]}" \
        /bin/sh -c "$command" </dev/null || { echo "ReadmeExamples: the crontab line exited $?" >&2; return 1; }
      after=$(sqlite3 "$site/config.sqlite" "$jobs")
      if [ -e "$dir/mail.txt" ] || [ "$after" -ne $((before + 1)) ]; then
        echo "ReadmeExamples: the crontab line's run failed; what it mailed, then its log:" >&2
        cat "$dir/mail.txt" >&2 2>/dev/null || true
        tail -n 30 "$site"/*.log >&2 2>/dev/null || true
        return 1
      fi
    done <"$file"
  done
}
if [ $status -eq 0 ] && [ -f "$dir/run-as-cron.txt" ]; then
  RunCrontabLines || status=$?
fi

if [ -f "$dir/not-run.txt" ]; then
  echo "ReadmeExamples: blocks not run:"
  sed 's/^/  /' "$dir/not-run.txt"
fi
if [ -f "$dir/run-as-cron.txt" ]; then
  echo "ReadmeExamples: run as cron runs them:"
  sed 's/^/  /' "$dir/run-as-cron.txt"
fi
if [ $status -ne 0 ]; then
  echo "ReadmeExamples: a README example failed (exit $status); the last block announced above is the one" >&2
  exit 1
fi
echo "ReadmeExamples: every runnable block passed"
