#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs one of them, or each in turn, for SECONDS
# seconds, starting from its committed seeds in fuzz/corpus/TARGET.
#
# Usage: scripts/fuzz.sh TARGET|all SECONDS [libFuzzer options...]
#        scripts/fuzz.sh --list
# Inputs that reach new code are kept in build-fuzz/corpus/TARGET (the seeds
# stay as committed; copy a telling one there by hand). A crash, leak or
# sanitizer report leaves build-fuzz/artifacts/TARGET/ with the input and
# fails the script. Each run ends with a line "fuzz TARGET: ..." giving its
# executions and coverage (edges "cov", features "ft"). FUZZ_JOBS=N runs N
# targets side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
targets=$(sed -n 's/^dravink_fuzzer(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)

if [ "${1:-}" = --list ]; then
  echo "$targets"
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS [libFuzzer options...]" >&2
  echo "targets: $(echo $targets)" >&2
  exit 2
fi
which=$1
seconds=$2
shift 2
if [ "$which" = all ]; then
  run=$targets
elif echo "$targets" | grep -qx "$which"; then
  run=$which
else
  echo "fuzz: no target $which (targets: $(echo $targets))" >&2
  exit 2
fi

# clang and its libFuzzer and sanitizer runtimes are Debian packages
# (scripts/setup.sh names them); the fuzz build is a clang build of its own.
CC=clang CXX=clang++ scripts/setup.sh "$build" -DDRAVINK_FUZZ=ON \
  -DDRAVINK_SANITIZE=fuzzer-no-link,address,undefined -DDRAVINK_TESTS=OFF -DDRAVINK_BENCH=OFF \
  -DDRAVINK_WERROR=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One target's run; its lines go to standard output, and it fails when the
# target found something.
run_one() {
  local t=$1
  shift
  local corpus=$build/corpus/$t
  local artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  local log=$build/fuzz-$t.log
  echo "fuzz $t: $seconds s"
  # stdout muted: the Modbus library prints its traces there.
  if ! nice "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -close_fd_mask=1 -artifact_prefix="$artifacts/" "$@" "$corpus" "fuzz/corpus/$t" \
    >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz $t: FAILED, input kept in $artifacts/ (full output in $log)"
    return 1
  fi
  local runs speed last cov ft
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n1)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  echo "fuzz $t: ${runs:-0} executions (${speed:-0}/s), cov ${cov:-?}, ft ${ft:-?}," \
    "corpus $(ls "$corpus" | wc -l) kept"
}

# FUZZ_JOBS targets run side by side (default one at a time, its lines as
# they come); side by side, each target's lines are printed once all ended.
jobs=${FUZZ_JOBS:-1}
failed=0
if [ "$jobs" -le 1 ]; then
  for t in $run; do
    run_one "$t" "$@" || failed=1
  done
  exit $failed
fi
running=0
for t in $run; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$t" "$@" >"$build/fuzz-$t.out" 2>&1 &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
for t in $run; do
  cat "$build/fuzz-$t.out"
done
exit $failed
