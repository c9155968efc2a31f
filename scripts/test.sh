#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine (as root) and runs every test:
# the whole suite on a -Werror build, then the unit tests and the bad-input
# end-to-end cases again on an AddressSanitizer + UndefinedBehaviorSanitizer
# build, the end-to-end cases of the daemon's threads on a ThreadSanitizer
# build, and every fuzz target for 30 seconds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# At the end, passed or failed: no program of this tree may still run (a
# daemon of a check or a case that outlived it); any that does fails the run.
trap 'rc=$?; scripts/leftovers.sh || rc=1; exit $rc' EXIT

# Unformatted code fails the run before anything is built.
for tool in clang-format git; do
  command -v "$tool" >/dev/null ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "$tool"; }
done
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

scripts/setup.sh build -DDRAVINK_WERROR=ON -DDRAVINK_SANITIZE= -DDRAVINK_BENCH=ON
ctest --test-dir build --output-on-failure -j"$jobs"

scripts/setup.sh build-asan -DDRAVINK_WERROR=ON -DDRAVINK_SANITIZE=address,undefined \
  -DDRAVINK_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE e2e
ctest --test-dir build-asan --output-on-failure -j"$jobs" -L sanitize

# ThreadSanitizer: the end-to-end cases in which the daemon's threads meet
# (label tsan: polling, publishing, writes, reconnection, custom messages,
# direct methods, the broker and slave campaigns). Only the programs they run
# are built. Every report of every program goes to a file under
# build-tsan/tsan/; any such file fails the stage, as does a failed case.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVINK_WERROR=ON \
  -DDRAVINK_SANITIZE=thread -DDRAVINK_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target dravink dravink-init tokmint
rm -rf build-tsan/tsan
mkdir -p build-tsan/tsan
tsan_failed=0
TSAN_OPTIONS="log_path=$PWD/build-tsan/tsan/report second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L tsan || tsan_failed=1
if compgen -G "build-tsan/tsan/report*" >/dev/null; then
  cat build-tsan/tsan/report* | head -n 300
  echo "test: ThreadSanitizer reported the above" >&2
  exit 1
fi
[ "$tsan_failed" = 0 ]

# The fuzz targets, 30 s each from their committed seeds, one per core.
FUZZ_JOBS=$jobs scripts/fuzz.sh all 30

# arm64 under emulation: the unit tests and the Modbus, publishing and write
# end-to-end cases; then the bundles and Debian packages, made and checked.
scripts/arm64.sh
