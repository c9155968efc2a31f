#!/usr/bin/env bash
# Fails when a program of this tree still runs: dravink, dravink-init or
# tokmint started from the tree's build directories (a bundle's or package's
# root under them included, where a check chroots it, arm64 ones under
# qemu), or by an end-to-end case of the tree (its DRAVINK_BUILD_DIR in the
# environment, from ctest). Each one found is named and ended (SIGKILL), so
# that none connects to the ports later runs are given. The end of
# scripts/test.sh runs it; any time after a run it may be run alone.
# Usage: scripts/leftovers.sh
set -uo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd -P)/

own_root=$(readlink /proc/self/root)

ours() {
  local d=$1 exe root words
  words=$(tr '\0' ' ' <"$d/cmdline" 2>/dev/null) || return 1
  # One of the tree's programs, run itself or by the emulator.
  [[ " $words" =~ [\ /](dravink|dravink-init|tokmint)\  ]] || return 1
  exe=$(readlink "$d/exe" 2>/dev/null) || return 1
  root=$(readlink "$d/root" 2>/dev/null) || root=/
  case $exe/ in "$tree"*) return 0 ;; esac
  case $root/ in "$tree"*) return 0 ;; esac
  # A case's daemon runs in the same root as this script; one in another
  # root (a chroot with a tree of the same path) is not this tree's.
  [ "$root" = "$own_root" ] || return 1
  tr '\0' '\n' <"$d/environ" 2>/dev/null | grep -q "^DRAVINK_BUILD_DIR=$tree" && return 0
  return 1
}

found=0
for d in /proc/[0-9]*; do
  [ "${d#/proc/}" = $$ ] && continue
  ours "$d" || continue
  pid=${d#/proc/}
  echo "leftovers: pid $pid still runs: $(tr '\0' ' ' <"$d/cmdline" 2>/dev/null)" >&2
  # Where it came from: its parent, its start, its root and working
  # directory, and the build it was started for.
  echo "leftovers:   $(ps -o ppid=,lstart= -p "$pid" 2>/dev/null), root $(readlink "$d/root"), cwd $(readlink "$d/cwd"), $(tr '\0' '\n' <"$d/environ" 2>/dev/null | grep '^DRAVINK_BUILD_DIR=' || echo 'no DRAVINK_BUILD_DIR'), its /tmp from $(awk '$5 == "/tmp" { print $4 }' "$d/mountinfo" 2>/dev/null | tail -n 1)" >&2
  kill -KILL "$pid" 2>/dev/null
  found=1
done
[ $found = 0 ] || { echo "leftovers: programs of $tree outlived the run (ended now)" >&2; exit 1; }
