#!/usr/bin/env bash
# The soak: the daemon on 500 entries for HOURS hours, faults injected at
# random intervals (misbehaving slave, slave and broker killed, write
# bursts), RSS, CPU and descriptors sampled each minute into
# OUT/soak.csv and plotted to OUT/soak.png; OUT/soak.txt gives the slopes
# and the verdict ("flat" or "NOT flat", also the exit status).
#
# Usage: scripts/soak.sh HOURS [OUT] [--sample-s S] [--seed N]
#   OUT defaults to build/soak. Runs as root (the daemon runs in a private
#   mount namespace, like the end-to-end tests). Builds the daemon first.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: scripts/soak.sh HOURS [OUT] [--sample-s S] [--seed N]" >&2
  exit 2
fi
hours=$1
shift
out=build/soak
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  out=$1
  shift
fi
# The packages and a first build, as for the tests; then only the daemon.
[ -x build/bin/dravink ] || scripts/setup.sh build -DDRAVINK_SANITIZE= >/dev/null
cmake --build build -j"$(nproc)" --target dravink >/dev/null
export DRAVINK_BUILD_DIR=$PWD/build
exec nice /usr/bin/python3 tests/faults/soak.py "$hours" "$out" "$@"
