#!/usr/bin/env bash
# Installs the Debian 12 packages dravink needs (as root) and builds it.
# Usage: scripts/setup.sh [--demo] [build-dir] [extra cmake options...]
#   --demo  only what the demo needs: no test or benchmark packages.
# Packages are installed without their recommended ones, so every package a
# program or test imports is named here. No service of the host is stopped,
# disabled or reconfigured: the tests and the demo run brokers of their own on
# free ports (Debian's broker service, which installing mosquitto starts on
# 1883, is left as it is).
set -euo pipefail
cd "$(dirname "$0")/.."

# The demo: build the daemon, run a broker and its command-line clients, run
# the Modbus simulator (pymodbus; its server imports serial and
# serial_asyncio), and a private mount namespace (unshare, mount).
DEMO_PACKAGES=(
  g++ cmake make pkg-config
  libmosquitto-dev libjansson-dev libspdlog-dev libfmt-dev
  libssl-dev libprotobuf-c-dev protobuf-c-compiler
  mosquitto mosquitto-clients
  python3 python3-pymodbus python3-serial python3-serial-asyncio
  util-linux mount
)
# The tests and benchmarks on top: GoogleTest, pytest and paho, pty pairs
# (socat), the modes files are created with (strace), test certificates
# (openssl) and the system CA bundle that the TLS
# cases bind their own over (ca-certificates); clang with its libFuzzer and
# sanitizer runtimes for the fuzz targets (scripts/fuzz.sh); the soak's plot
# (gnuplot-nox). The Sparkplug B cases' host runs on Node.js (nodejs, npm;
# left out when a node and npm are already there, say from another source).
TEST_PACKAGES=(
  git
  libgtest-dev libgmock-dev
  openssl ca-certificates
  python3-pytest python3-paho-mqtt socat procps strace
  clang libclang-rt-dev
  gnuplot-nox
)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  TEST_PACKAGES+=(nodejs npm)
fi

packages=("${DEMO_PACKAGES[@]}")
if [ "${1:-}" = --demo ]; then
  shift
else
  packages+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Sparkplug B test host's payload library, exactly as package-lock.json
# pins it (from the npm registry, into tests/sparkplug-host/node_modules),
# unless it is there already.
if [ "${packages[*]}" != "${DEMO_PACKAGES[*]}" ] &&
  [ ! -e tests/sparkplug-host/node_modules/sparkplug-payload/package.json ]; then
  (cd tests/sparkplug-host && npm ci --no-audit --no-fund --loglevel=error)
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
