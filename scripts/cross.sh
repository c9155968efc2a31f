#!/usr/bin/env bash
# Installs Debian's tools for building dravink for 64-bit ARM (as root) and
# builds it there: the cross compilers, the :arm64 development packages of every
# dependency next to the amd64 ones (multiarch), and qemu-user to run the
# results on this machine. No binfmt registration is needed or made.
# Usage: scripts/cross.sh [build-dir] [extra cmake options...]   (default build-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."

CROSS_PACKAGES=(
  cmake make pkg-config
  crossbuild-essential-arm64
  libmosquitto-dev:arm64 libjansson-dev:arm64 libspdlog-dev:arm64 libfmt-dev:arm64
  libssl-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  # Sparkplug B: the arm64 library, and the code generator that runs here.
  libprotobuf-c-dev:arm64 protobuf-c-compiler
  # qemu-aarch64 runs the tests; the static build runs programs inside an
  # arm64 root of their own (scripts/package.sh).
  qemu-user qemu-user-static
)

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64  # the next apt-get update brings the arm64 lists
fi
scripts/need-packages.sh cross "${CROSS_PACKAGES[@]}"

build=${1:-build-arm64}
shift || true
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
