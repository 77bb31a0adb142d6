#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the system need.
# Idempotent: only missing packages are installed, and apt is not touched when none are.
#
#   scripts/setup.sh                # takes no arguments; asks for sudo when not root
#   scripts/setup.sh -h | --help    # this text
#
# Exit codes: 0 every package is there, 1 a package could not be installed,
# 2 wrong arguments.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "setup.sh: unknown option \"$1\"" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 0 ]; then
  echo "setup.sh: takes no arguments" >&2; usage >&2; exit 2
fi

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libexpat1-dev libpcre2-dev
  unixodbc-dev odbcinst unixodbc libsqliteodbc tzdata
  openssh-server openssh-client iproute2
  odbc-postgresql postgresql
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "setup: these packages are missing and this user cannot install them: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
