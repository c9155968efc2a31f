#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine (as root) and runs every test:
# the whole suite on a -Werror build, then the unit tests and the bad-input
# end-to-end cases again on an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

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

# arm64 under emulation: the unit tests and the Modbus, publishing and write
# end-to-end cases; then the bundles and Debian packages, made and checked.
scripts/arm64.sh
