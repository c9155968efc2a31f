#!/usr/bin/env bash
# Builds the one library the router bundle's static programs need that Debian
# ships only as a shared object: libmosquitto, from Debian's own source package
# of the version installed as libmosquitto-dev:ARCH, with Debian's patches and
# Debian's build options for the library, as a static archive (as root).
# Installs PREFIX/lib/libmosquitto.a, PREFIX/include/mosquitto.h and
# mqtt_protocol.h, PREFIX/share/doc/libmosquitto/copyright and PREFIX/VERSION;
# does nothing when PREFIX already holds that version.
#
# The source comes through apt from the Debian mirrors this machine's apt
# uses (its own source lists with deb-src in place of deb, in a private apt
# state under the cache, so the system's apt configuration stays as it is),
# once: it is kept in DRAVINK_SOURCE_CACHE (default /var/tmp/dravink-sources).
# apt checks what it fetches against the mirrors' signed indexes,
# dpkg-source -x checks the files against the .dsc, and the version in the
# unpacked debian/changelog must be the installed one.
# Usage: scripts/bundle-libs.sh ARCH PREFIX   (ARCH amd64 or arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
arch=$1
prefix=$2
cache=${DRAVINK_SOURCE_CACHE:-/var/tmp/dravink-sources}

case $arch in
  amd64) triplet=x86_64-linux-gnu; toolchain=() ;;
  arm64) triplet=aarch64-linux-gnu; toolchain=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-aarch64.cmake") ;;
  *) echo "bundle-libs: no such architecture: $arch" >&2; exit 2 ;;
esac
# The headers of OpenSSL for the target and uthash, which Debian's build of
# mosquitto takes from uthash-dev in place of the copy in the source.
scripts/need-packages.sh bundle-libs cmake make dpkg-dev uthash-dev "libssl-dev:$arch" \
  "libmosquitto-dev:$arch"

version=$(dpkg-query -W -f='${Version}' "libmosquitto-dev:$arch")
if [ -f "$prefix/VERSION" ] && [ "$(cat "$prefix/VERSION")" = "$version" ] &&
  [ -f "$prefix/lib/libmosquitto.a" ]; then
  exit 0
fi

fetch_source() {  # into $1: mosquitto_$version.dsc and the files it names
  local dest=$1 apt=$cache/apt
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/sources.list.d"
  rm -f "$apt"/sources.list.d/*
  # deb822 files: deb becomes deb-src; one-line files: the same per line.
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE 's/^deb[[:space:]]/deb-src /p' "$f" >"$apt/sources.list.d/from-$(basename "$f")"
  done
  local opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources.list.d"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  local tmp
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  (cd "$tmp" && apt-get "${opts[@]}" source --download-only -qq "mosquitto=$version") ||
    { rm -rf "$tmp"; echo "bundle-libs: apt-get source mosquitto=$version failed" >&2; exit 1; }
  mkdir -p "$dest"
  mv "$tmp"/* "$dest/"
  rmdir "$tmp"
  rm -rf "$apt"
}

src_cache=$cache/mosquitto_$version
dsc=$src_cache/mosquitto_${version#*:}.dsc
mkdir -p "$cache"
[ -f "$dsc" ] || fetch_source "$src_cache"

work=$prefix.work
rm -rf "$work"
mkdir -p "$work"
# dpkg-source warns that it cannot check the signature of the .dsc (Debian's
# keyring is not installed here; apt checked the file); the checksums of the
# files it names it checks and refuses a mismatch.
dpkg-source -x "$dsc" "$work/src" >"$work/unpack.log" 2>&1 ||
  { cat "$work/unpack.log"; exit 1; }
unpacked=$(dpkg-parsechangelog -l "$work/src/debian/changelog" -S Version)
[ "$unpacked" = "$version" ] ||
  { echo "bundle-libs: the source is mosquitto $unpacked, not $version" >&2; exit 1; }

# Debian's compiler flags for the package, and the options of debian/rules
# that concern the library (the others are the broker's); the library only,
# static, position-independent for the static-pie programs, each function in
# a section of its own so that the programs' link drops what they never call.
cflags=$(DEB_HOST_ARCH=$arch CC=$triplet-gcc dpkg-buildflags --get CFLAGS 2>/dev/null)
cppflags=$(DEB_HOST_ARCH=$arch CC=$triplet-gcc dpkg-buildflags --get CPPFLAGS 2>/dev/null)
cmake -S "$work/src" -B "$work/build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$cflags $cppflags -ffunction-sections -fdata-sections" \
  -DWITH_BUNDLED_DEPS=OFF -DWITH_STATIC_LIBRARIES=ON -DWITH_PIC=ON \
  -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DWITH_LIB_CPP=OFF \
  -DWITH_CJSON=OFF -DDOCUMENTATION=OFF >"$work/configure.log" 2>&1 ||
  { tail -n 30 "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target libmosquitto_static -j"$(nproc)" >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log"; exit 1; }

rm -rf "$prefix"
install -D -m 644 "$work/build/lib/libmosquitto_static.a" "$prefix/lib/libmosquitto.a"
install -D -m 644 -t "$prefix/include" "$work/src/include/mosquitto.h" \
  "$work/src/include/mqtt_protocol.h"
install -D -m 644 "$work/src/debian/copyright" "$prefix/share/doc/libmosquitto/copyright"
printf '%s\n' "$version" >"$prefix/VERSION"
rm -rf "$work"
echo "bundle-libs: libmosquitto $version ($arch) built from Debian's source package"
