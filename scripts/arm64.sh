#!/usr/bin/env bash
# The arm64 stage of the tests (as root, Debian 12): cross-builds everything
# for 64-bit ARM (scripts/cross.sh), runs the whole unit-test suite and the
# end-to-end cases labelled arm64 (Modbus framings, polling and publishing,
# writes, the command line) on the arm64 programs under qemu-aarch64, then makes
# and checks the bundles and Debian packages (scripts/package.sh). Python, the
# broker and the Modbus slaves stay native.
# Usage: scripts/arm64.sh [build-dir]   (default build-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=${1:-build-arm64}
start=$SECONDS

scripts/cross.sh "$build" -DDRAVINK_WERROR=ON -DDRAVINK_SANITIZE= -DDRAVINK_BENCH=OFF

# Emulation is several times slower than the real thing: one factor stretches
# every deadline of the tests, on top of the caller's own for a loaded machine.
export DRAVINK_TIMING=$(awk -v t="${DRAVINK_TIMING:-1}" 'BEGIN { print t * 4 }')
# qemu-user's terminal settings drop CMSPAR (mark and space parity) on the way
# to the kernel, so the one case that reads it back off a pty cannot pass under
# emulation; the native run covers it, and the flag is the same on arm64.
# Cases that time a serial line or a thread's turn can miss their window when
# the emulator is descheduled; each failed case gets one more run, and a case
# that fails twice fails the stage.
ctest --test-dir "$build" --output-on-failure -j"$jobs" -LE e2e --repeat until-pass:2 \
  -E '^SerialPort\.OpenAppliesTheLineAndCloseGivesTheOldSettingsBack$'
ctest --test-dir "$build" --output-on-failure -j"$jobs" -L arm64 --repeat until-pass:2
tested=$SECONDS

scripts/package.sh --arm64-build "$build"
echo "arm64 stage: $((tested - start)) s to build and test, $((SECONDS - tested)) s to package and check"
