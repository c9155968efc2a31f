#!/usr/bin/env bash
# Makes what a user installs, for amd64 and arm64, into dist/ (as root, Debian 12):
#   dravink-VERSION-linux-ARCH.tar.gz         the router bundle: unpacked at /, it is /opt/dravink
#   dravink-VERSION-linux-ARCH-dbgsym.tar.gz  the bundle's debug symbols
#   dravink_VERSION_ARCH.deb                  the Debian package, with dravink.service
#   dravink-dbgsym_VERSION_ARCH.deb           the package's debug symbols
# and checks them: lintian, systemd-analyze verify, and each bundle's programs
# in a root that holds only the bundle, a static busybox as /bin/sh, /etc/hosts,
# /etc/resolv.conf and a CA file (packaging/check_bundle.py bare), and for arm64
# also in a Debian 11 root (check_bundle.py old). With --install-check each .deb
# is also installed, run and removed in a fresh Debian 12 root
# (packaging/check_deb.sh).
# The Debian packages' programs come from the build trees build (amd64,
# scripts/setup.sh) and build-arm64 (scripts/cross.sh), built first when needed,
# and link the system's libraries. The bundle's are the same programs built
# static in a tree of their own beside each (build-bundle, build-arm64-bundle:
# cmake/DravinkStatic.cmake, scripts/bundle-libs.sh), as one executable,
# bin/dravink, that runs as the program it is started as: bin/dravink-init,
# bin/tokmint and bin/dravink-check are symbolic links to it (bundle/). It needs
# nothing of the router but the kernel and /bin/sh.
# Usage: scripts/package.sh [--arch amd64|arm64] [--install-check] [--out DIR]
#                           [--amd64-build DIR] [--arm64-build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
# Every directory and file made below gets its mode from this umask, and the
# packages carry those modes to the router: whatever the caller's umask, no
# directory or file of the packages is writable by others (/etc/dravink and
# /opt/dravink/etc hold what the daemon runs as root on).
umask 022

archs=(amd64 arm64)
out=dist
install_check=0
declare -A build_dir=([amd64]=build [arm64]=build-arm64)
while [ $# -gt 0 ]; do
  case $1 in
    --arch) archs=("$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --install-check) install_check=1; shift ;;
    --amd64-build) build_dir[amd64]=$2; shift 2 ;;
    --arm64-build) build_dir[arm64]=$2; shift 2 ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
  esac
done

# dpkg-shlibdeps (dpkg-dev), lintian, systemd-analyze (systemd); the bundle
# checks' Debian 11 root (debootstrap) and test certificates (openssl).
TOOLS=(dpkg-dev lintian systemd binutils debootstrap openssl)
for arch in "${archs[@]}"; do
  # The static C library of the target's own Debian packages.
  TOOLS+=("libc6-dev:$arch")
done
scripts/need-packages.sh package "${TOOLS[@]}"

for arch in "${archs[@]}"; do
  case $arch in
    amd64) scripts/setup.sh "${build_dir[amd64]}" >/dev/null ;;
    arm64) scripts/cross.sh "${build_dir[arm64]}" >/dev/null ;;
    *) echo "package: no such architecture: $arch" >&2; exit 2 ;;
  esac
done
cache=${DRAVINK_SOURCE_CACHE:-/var/tmp/dravink-sources}
export DRAVINK_SOURCE_CACHE=$cache

# The bundle's programs: static, from static archives only, in a build tree of
# their own beside the package's (the programs only, warnings as errors).
build_bundle() {
  local arch=$1 bb=$2 toolchain=()
  [ "$arch" = arm64 ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake")
  scripts/bundle-libs.sh "$arch" "$bb/deps"
  cmake -S . -B "$bb" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVINK_STATIC=ON \
    -DDRAVINK_STATIC_PREFIX="$(cd "$bb/deps" && pwd)" -DDRAVINK_TESTS=OFF -DDRAVINK_BENCH=OFF \
    -DDRAVINK_WERROR=ON >"$bb/configure.log" 2>&1 || { tail -n 30 "$bb/configure.log"; exit 1; }
  cmake --build "$bb" -j"$(nproc)" >"$bb/build.log" 2>&1 || { grep -B 5 -A 20 -m 5 'error' "$bb/build.log" | head -n 80; exit 1; }
}

# The one version: project() in CMakeLists.txt, as CMake read it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${build_dir[${archs[0]}]}/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in the build tree" >&2; exit 1; }
# Time stamps of files and archives: the last commit's, so the same sources give the same packages.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
maintainer=${DRAVINK_MAINTAINER:-dravink developers <dravink@example.com>}
mkdir -p "$out"
out=$(cd "$out" && pwd)

fill() {  # template, then KEY=value pairs for @KEY@
  local text
  text=$(cat "$1")
  shift
  for kv in "$@"; do
    text=${text//@${kv%%=*}@/${kv#*=}}
  done
  printf '%s\n' "$text"
}

tar_up() {  # archive, directory; members are opt/dravink/..., owned by root
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -C "$2" -czf "$1" opt/dravink
}

# The copyright files of the Debian packages whose code the bundle's programs
# carry: the archives they link (glibc, libstdc++ and libgcc, OpenSSL, jansson,
# protobuf-c)
# and the headers spdlog and fmt are compiled from; into $1/PACKAGE/copyright.
# libmosquitto's comes with it from its source package (scripts/bundle-libs.sh).
bundle_copyrights() {
  local docdir=$1 file owner
  for file in "/usr/lib/$triplet/libc.a" "$("${tool}g++" -print-file-name=libstdc++.a)" \
    "$("${tool}gcc" -print-file-name=libgcc.a)" "/usr/lib/$triplet/libssl.a" \
    "/usr/lib/$triplet/libjansson.a" "/usr/lib/$triplet/libprotobuf-c.a" \
    /usr/include/spdlog/spdlog.h /usr/include/fmt/format.h; do
    owner=$(dpkg -S "$(readlink -f "$file")" | head -n 1 | sed 's/[:,].*//')
    [ -n "$owner" ] && [ -e "/usr/share/doc/$owner/copyright" ] ||
      { echo "package: no copyright file for $file" >&2; exit 1; }
    install -D -m 644 "/usr/share/doc/$owner/copyright" "$docdir/$owner/copyright"
  done
}

# Debian's static busybox for ARCH, the bundle check's /bin/sh: downloaded
# once into the cache, not installed. Prints its path.
busybox_deb() {
  local found
  found=$(ls "$cache"/busybox-static_*_"$1".deb 2>/dev/null | tail -n 1)
  if [ -z "$found" ]; then
    mkdir -p "$cache"
    (cd "$cache" && { apt-get download -qq -o APT::Sandbox::User=root "busybox-static:$1" ||
      { apt-get update -qq && apt-get download -qq -o APT::Sandbox::User=root "busybox-static:$1"; }; }) >&2
    found=$(ls "$cache"/busybox-static_*_"$1".deb | tail -n 1)
  fi
  echo "$found"
}

# Splits the debug information of every program in $1/bin into $2/NAME.debug,
# strips the program and links it to its file. Symbolic links (the bundle's
# other names for its one program) are left as they are.
split_debug() {
  local p n
  for p in "$1"/bin/*; do
    [ -L "$p" ] && continue
    n=$(basename "$p")
    "${tool}objcopy" --only-keep-debug --compress-debug-sections "$p" "$2/$n.debug"
    chmod 644 "$2/$n.debug"
    "${tool}strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$p"
    "${tool}objcopy" --add-gnu-debuglink="$2/$n.debug" "$p"
  done
}

package_arch() {
  arch=$1
  local b=${build_dir[$arch]}
  case $arch in
    amd64) triplet=x86_64-linux-gnu; tool=; machine=x86-64 ;;
    arm64) triplet=aarch64-linux-gnu; tool=aarch64-linux-gnu-; machine="64-bit ARM, aarch64" ;;
  esac
  local built
  built=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$b/CMakeCache.txt")
  [ "$built" = "$version" ] || { echo "package: $b holds version $built, not $version" >&2; exit 1; }
  local bb=${b%/}-bundle
  build_bundle "$arch" "$bb"
  local work
  work=$(cd "$b" && pwd)/package
  rm -rf "$work"
  mkdir -p "$work/debug" "$work/bundle-debug"
  local inst=$work/install sinst=$work/bundle-install
  cmake --install "$b" --prefix "$inst" >/dev/null
  cmake --install "$bb" --prefix "$sinst" >/dev/null

  # Debug information into files of their own; the programs keep a link to them.
  split_debug "$inst" "$work/debug"
  split_debug "$sinst" "$work/bundle-debug"

  # The router bundle: one static program, no loader, no library, and the
  # links that give it its other names.
  local p=$sinst/bin/dravink kernel n
  [ -f "$p" ] && [ ! -L "$p" ] || { echo "package: no program bin/dravink ($arch)" >&2; exit 1; }
  for n in dravink-init tokmint dravink-check; do
    [ "$(readlink "$sinst/bin/$n")" = dravink ] ||
      { echo "package: bin/$n ($arch) is not a link to dravink" >&2; exit 1; }
  done
  [ "$(ls "$sinst/bin" | wc -l)" = 4 ] || {
    echo "package: bin/ ($arch) holds more than the program and its links:" $(ls "$sinst/bin") >&2
    exit 1
  }
  if "${tool}readelf" -l "$p" | grep -q 'INTERP' || "${tool}readelf" -d "$p" | grep -q '(NEEDED)'; then
    echo "package: bin/dravink ($arch) is not static:" >&2
    "${tool}readelf" -ld "$p" | grep -E 'INTERP|NEEDED' >&2
    exit 1
  fi
  # The oldest kernel the C library inside runs on, from its ELF note.
  kernel=$("${tool}readelf" -n "$p" | sed -n 's/.*OS: Linux, ABI: //p')
  [ -n "$kernel" ] || { echo "package: bin/dravink ($arch) has no ABI note" >&2; exit 1; }
  local bs=$work/bundle/opt/dravink
  mkdir -p "$bs/bin" "$bs/etc"
  cp -a "$sinst"/bin/. "$bs/bin/"
  bundle_copyrights "$bs/share/doc"
  install -D -m 644 "$bb/deps/share/doc/libmosquitto/copyright" "$bs/share/doc/libmosquitto/copyright"
  install -m 644 examples/settings.example "$bs/etc/settings.example"
  fill packaging/INSTALL.bundle VERSION="$version" ARCH="$arch" MACHINE="$machine" \
    KERNEL="$kernel" >"$bs/INSTALL"
  local bundle=$out/dravink-$version-linux-$arch.tar.gz
  tar_up "$bundle" "$work/bundle"
  mkdir -p "$work/bundle-dbg/opt/dravink/bin/.debug"
  cp "$work"/bundle-debug/*.debug "$work/bundle-dbg/opt/dravink/bin/.debug/"
  tar_up "$out/dravink-$version-linux-$arch-dbgsym.tar.gz" "$work/bundle-dbg"

  # The Debian package: the programs of the ordinary build, on the system's
  # libraries.
  local ds=$work/deb
  mkdir -p "$ds/DEBIAN" "$ds/opt/dravink/bin" "$ds/lib/systemd/system" "$ds/etc/dravink" \
    "$ds/usr/share/doc/dravink" "$ds/usr/share/lintian/overrides"
  cp -a "$inst"/bin/. "$ds/opt/dravink/bin/"
  install -m 644 packaging/dravink.service "$ds/lib/systemd/system/dravink.service"
  # The configuration may hold the broker's password: root's only.
  install -m 600 packaging/config "$ds/etc/dravink/config"
  install -m 644 packaging/config.csv "$ds/etc/dravink/config.csv"
  printf '/etc/dravink/config\n/etc/dravink/config.csv\n' >"$ds/DEBIAN/conffiles"
  fill packaging/debian/copyright YEAR="$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)" \
    >"$ds/usr/share/doc/dravink/copyright"
  fill packaging/debian/changelog.in VERSION="$version" MAINTAINER="$maintainer" \
    DATE="$(date -R -u -d "@$SOURCE_DATE_EPOCH")" | gzip -9n >"$ds/usr/share/doc/dravink/changelog.gz"
  for p in docs/*.md; do
    install -m 644 "$p" "$ds/usr/share/doc/dravink/"
  done
  install -m 644 packaging/debian/lintian-overrides "$ds/usr/share/lintian/overrides/dravink"
  install -m 755 packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm "$ds/DEBIAN/"

  # Dependencies from the libraries the programs link, as dpkg-shlibdeps reads them.
  local sd=$work/shlibdeps
  mkdir -p "$sd/debian"
  printf 'Source: dravink\n\nPackage: dravink\nArchitecture: any\n' >"$sd/debian/control"
  local depends
  depends=$(cd "$sd" && CC=${tool}gcc dpkg-architecture -a"$arch" -c \
    dpkg-shlibdeps -O "$ds"/opt/dravink/bin/*) || { echo "package: dpkg-shlibdeps failed" >&2; exit 1; }
  depends=$(sed -n 's/^shlibs:Depends=//p' <<<"$depends")
  [ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
  fill packaging/debian/control.in VERSION="$version" ARCH="$arch" MAINTAINER="$maintainer" \
    SIZE="$(du -sk --exclude=DEBIAN "$ds" | cut -f1)" DEPENDS="$depends" >"$ds/DEBIAN/control"
  (cd "$ds" && find . -type f ! -path './DEBIAN/*' ! -path './etc/*' -printf '%P\0' | sort -z |
    xargs -0 md5sum) >"$ds/DEBIAN/md5sums"
  local deb=$out/dravink_${version}_$arch.deb
  dpkg-deb --root-owner-group -Zxz --build "$ds" "$deb" >/dev/null

  # Its debug symbols, where gdb looks them up by build ID.
  local dd=$work/deb-dbg ids=()
  mkdir -p "$dd/DEBIAN" "$dd/usr/share/doc"
  ln -s dravink "$dd/usr/share/doc/dravink-dbgsym"
  for p in "$work"/debug/*.debug; do
    local id
    id=$("${tool}readelf" -n "$p" 2>/dev/null | sed -n 's/.*Build ID: //p')
    install -D -m 644 "$p" "$dd/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    ids+=("$id")
  done
  fill packaging/debian/dbgsym-control.in VERSION="$version" ARCH="$arch" \
    MAINTAINER="$maintainer" SIZE="$(du -sk --exclude=DEBIAN "$dd" | cut -f1)" \
    BUILD_IDS="${ids[*]}" >"$dd/DEBIAN/control"
  (cd "$dd" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z |
    xargs -0 md5sum) >"$dd/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$dd" "$out/dravink-dbgsym_${version}_$arch.deb" >/dev/null

  # Checks.
  echo "== $arch: lintian"
  lintian --fail-on error,warning "$deb" "$out/dravink-dbgsym_${version}_$arch.deb"
  echo "== $arch: systemd-analyze verify"
  # In a root of the package's files, the system's units and the kill the
  # unit's reload runs; every remark fails.
  local vr=$work/verify-root remarks
  mkdir -p "$vr/lib/systemd" "$vr/bin"
  cp -a /lib/systemd/system "$vr/lib/systemd/"
  cp /bin/kill "$vr/bin/"
  cp -a "$ds/opt" "$ds/etc" "$ds/lib" "$vr/"
  remarks=$(systemd-analyze verify --root="$vr" /lib/systemd/system/dravink.service 2>&1) &&
    [ -z "$remarks" ] || { printf '%s\n' "$remarks"; exit 1; }
  # The arm64 programs run in the check roots under the emulator, registered
  # for them in a user namespace of the check's own. A process in a chroot
  # cannot make one (the kernel refuses it), so there the arm64 roots are
  # left out, with a line; the amd64 root runs in a mount namespace alone.
  local roots=1
  if [ "$arch" != "$(dpkg --print-architecture)" ] &&
    ! unshare --user --map-root-user true 2>/dev/null; then
    roots=0
    echo "== $arch: the bundle checks in a root of their own are left out: this machine cannot make a user namespace (a chroot?), which the emulator's registration needs"
  fi
  [ $roots = 1 ] && echo "== $arch: the bundle in a root of nothing but the bundle, busybox, /etc/hosts, /etc/resolv.conf and a CA file"
  [ $roots = 1 ] && /usr/bin/python3 packaging/check_bundle.py bare "$bundle" "$arch" "$version" \
    "$(busybox_deb "$arch")" "$work/check"
  if [ "$arch" = arm64 ] && [ $roots = 1 ]; then
    echo "== $arch: the bundle in a Debian 11 root"
    local old_root=${DRAVINK_OLD_ROOT:-/var/tmp/dravink-bullseye-$arch.tar}
    packaging/old_root.sh "$arch" "$old_root"
    /usr/bin/python3 packaging/check_bundle.py old "$old_root" "$bundle" "$arch" "$version" \
      "$work/check"
  fi
  if [ $install_check = 1 ]; then
    echo "== $arch: install, run and remove the package in a fresh Debian 12 root"
    packaging/check_deb.sh "$deb" "$arch" "$version"
  fi

  echo "== $arch: sizes (bytes)"
  printf '  %-26s %9d stripped   %9d debug file   (bundle, static; %s)\n' "bin/dravink" \
    "$(stat -c %s "$sinst/bin/dravink")" "$(stat -c %s "$work/bundle-debug/dravink.debug")" \
    "bin/dravink-init, bin/tokmint and bin/dravink-check link to it"
  for p in "$inst"/bin/*; do
    printf '  %-26s %9d stripped   %9d debug file   (package)\n' "bin/$(basename "$p")" \
      "$(stat -c %s "$p")" "$(stat -c %s "$work/debug/$(basename "$p").debug")"
  done
  printf '  %-26s %9d unpacked\n' "$(basename "$bundle")" "$(du -sb "$work/bundle" | cut -f1)"
  for p in "$bundle" "$deb"; do
    printf '  %-26s %9d\n' "$(basename "$p")" "$(stat -c %s "$p")"
  done
  echo "  the bundle needs Linux $kernel or newer and /bin/sh"
}

for arch in "${archs[@]}"; do
  package_arch "$arch"
done
echo "package: $(cd "$out" && ls)"
