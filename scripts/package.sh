#!/usr/bin/env bash
# Makes what a user installs, for amd64 and arm64, into dist/ (as root, Debian 12):
#   dravink-VERSION-linux-ARCH.tar.gz         the router bundle: unpacked at /, it is /opt/dravink
#   dravink-VERSION-linux-ARCH-dbgsym.tar.gz  the bundle's debug symbols
#   dravink_VERSION_ARCH.deb                  the Debian package, with dravink.service
#   dravink-dbgsym_VERSION_ARCH.deb           the package's debug symbols
# and checks them: lintian, systemd-analyze verify, and each bundle's daemon
# polling and publishing from a root that holds only the C library
# (packaging/check_publish.py). With --install-check each .deb is also
# installed, run and removed in a fresh Debian 12 root (packaging/check_deb.sh).
# The programs come from the build trees build (amd64, scripts/setup.sh) and
# build-arm64 (scripts/cross.sh), built first when needed.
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
    *) sed -n '2,15p' "$0"; exit 2 ;;
  esac
done

# dpkg-shlibdeps (dpkg-dev), lintian, systemd-analyze (systemd).
TOOLS=(dpkg-dev lintian systemd binutils)
[ $install_check = 1 ] && TOOLS+=(debootstrap)
scripts/need-packages.sh package "${TOOLS[@]}"

for arch in "${archs[@]}"; do
  case $arch in
    amd64) scripts/setup.sh "${build_dir[amd64]}" >/dev/null ;;
    arm64) scripts/cross.sh "${build_dir[arm64]}" >/dev/null ;;
    *) echo "package: no such architecture: $arch" >&2; exit 2 ;;
  esac
done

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

needed() { "${tool}readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }

tar_up() {  # archive, directory; members are opt/dravink/..., owned by root
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -C "$2" -czf "$1" opt/dravink
}

# Copies into $1 every shared library the programs in $2 need beyond the C
# library (the files of Debian's libc6), found through DT_NEEDED in the
# architecture's multiarch directories, each under its soname; and the
# copyright file of the package each comes from into $3.
bundle_libraries() {
  local libdir=$1 bindir=$2 docdir=$3
  local -A seen=() libc=()
  local name file d real owner
  while read -r name; do libc[$name]=1; done < <(dpkg -L "libc6:$arch" | sed -n 's|.*/||; /\.so/p')
  local queue=()
  for file in "$bindir"/*; do
    mapfile -t -O ${#queue[@]} queue < <(needed "$file")
  done
  while [ ${#queue[@]} -gt 0 ]; do
    name=${queue[0]}
    queue=("${queue[@]:1}")
    [ -z "${seen[$name]:-}" ] && [ -z "${libc[$name]:-}" ] || continue
    seen[$name]=1
    file=
    for d in /lib/$triplet /usr/lib/$triplet; do
      if [ -e "$d/$name" ]; then file=$d/$name; break; fi
    done
    [ -n "$file" ] || { echo "package: $name ($arch) not found" >&2; exit 1; }
    install -m 644 "$(readlink -f "$file")" "$libdir/$name"
    mapfile -t -O ${#queue[@]} queue < <(needed "$libdir/$name")
    real=$(basename "$(readlink -f "$file")")
    owner=$(dpkg -S "*/$triplet/$real" 2>/dev/null | head -n 1 | sed 's/[:,].*//')
    if [ -n "$owner" ] && [ -e "/usr/share/doc/$owner/copyright" ]; then
      install -D -m 644 "/usr/share/doc/$owner/copyright" "$docdir/$owner/copyright"
    fi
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
  local work
  work=$(cd "$b" && pwd)/package
  rm -rf "$work"
  mkdir -p "$work/debug"
  local inst=$work/install
  cmake --install "$b" --prefix "$inst" >/dev/null

  # Debug information into files of its own; the programs keep a link to them.
  local p n
  for p in "$inst"/bin/*; do
    n=$(basename "$p")
    "${tool}objcopy" --only-keep-debug --compress-debug-sections "$p" "$work/debug/$n.debug"
    chmod 644 "$work/debug/$n.debug"
    "${tool}strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$p"
    "${tool}objcopy" --add-gnu-debuglink="$work/debug/$n.debug" "$p"
  done

  # The router bundle.
  local bs=$work/bundle/opt/dravink
  mkdir -p "$bs/bin" "$bs/lib" "$bs/etc"
  cp -a "$inst"/bin/. "$bs/bin/"
  bundle_libraries "$bs/lib" "$bs/bin" "$bs/share/doc"
  install -m 644 examples/settings.example "$bs/etc/settings.example"
  local glibc
  glibc=$(for f in "$bs"/bin/* "$bs"/lib/*; do "${tool}objdump" -T "$f"; done |
    grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
  fill packaging/INSTALL.bundle VERSION="$version" ARCH="$arch" MACHINE="$machine" \
    GLIBC="$glibc" >"$bs/INSTALL"
  local bundle=$out/dravink-$version-linux-$arch.tar.gz
  tar_up "$bundle" "$work/bundle"
  mkdir -p "$work/bundle-dbg/opt/dravink/bin/.debug"
  cp "$work"/debug/*.debug "$work/bundle-dbg/opt/dravink/bin/.debug/"
  tar_up "$out/dravink-$version-linux-$arch-dbgsym.tar.gz" "$work/bundle-dbg"

  # The Debian package: the same programs without the path to ../lib.
  local ds=$work/deb
  mkdir -p "$ds/DEBIAN" "$ds/opt/dravink/bin" "$ds/lib/systemd/system" "$ds/etc/dravink" \
    "$ds/usr/share/doc/dravink" "$ds/usr/share/lintian/overrides"
  cp -a "$inst"/bin/. "$ds/opt/dravink/bin/"
  for p in "$ds"/opt/dravink/bin/*; do
    printf 'file(RPATH_REMOVE FILE "%s")\n' "$p" >"$work/rpath.cmake"
    cmake -P "$work/rpath.cmake" >/dev/null
  done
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
  echo "== $arch: bundle"
  /usr/bin/python3 packaging/check_publish.py bundle "$bundle" "$arch" "$version" "$work/check"
  if [ $install_check = 1 ]; then
    echo "== $arch: install, run and remove the package in a fresh Debian 12 root"
    packaging/check_deb.sh "$deb" "$arch" "$version"
  fi

  echo "== $arch: sizes (bytes)"
  for p in "$inst"/bin/*; do
    printf '  %-26s %9d stripped   %9d debug file\n' "bin/$(basename "$p")" "$(stat -c %s "$p")" \
      "$(stat -c %s "$work/debug/$(basename "$p").debug")"
  done
  printf '  %-26s %9d (%s)\n' "lib/ unpacked" "$(du -sb "$bs/lib" | cut -f1)" \
    "$(cd "$bs/lib" && echo *)"
  for p in "$bundle" "$deb"; do
    printf '  %-26s %9d\n' "$(basename "$p")" "$(stat -c %s "$p")"
  done
  echo "  needs the GNU C library $glibc or newer"
}

for arch in "${archs[@]}"; do
  package_arch "$arch"
done
echo "package: $(cd "$out" && ls)"
