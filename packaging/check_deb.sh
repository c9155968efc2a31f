#!/usr/bin/env bash
# Installs a dravink .deb with apt in a fresh Debian 12 root (debootstrap
# minbase, made once and kept as a tar), checks what it put there, runs the
# installed daemon against a broker and a Modbus slave (packaging/check_publish.py),
# installs it again over itself as an upgrade does, then removes and purges it and
# checks that nothing of it is left. An arm64 package goes into the same amd64
# root with the arm64 architecture added, so apt pulls its :arm64 dependencies,
# and its daemon runs there under qemu-aarch64-static.
# Usage (as root): packaging/check_deb.sh DEB ARCH VERSION
set -euo pipefail
deb=$(readlink -f "$1")
arch=$2
version=$3
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${DRAVINK_DEB_ROOT:-/var/tmp/dravink-deb-root}

if [ ! -f "$cache.tar" ]; then
  # The mirror this machine's apt uses.
  mirror=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 | awk '{print $2}')
  [ -n "$mirror" ] || mirror=$(grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | head -n 1 | awk '{print $2}')
  rm -rf "$cache"
  debootstrap --variant=minbase bookworm "$cache" "${mirror:-http://deb.debian.org/debian}" \
    >"$cache.log" 2>&1 || { tail -n 20 "$cache.log"; exit 1; }
  tar -C "$cache" -cf "$cache.tar.part" . && mv "$cache.tar.part" "$cache.tar"
  rm -rf "$cache"
fi

root=$(mktemp -d /var/tmp/dravink-deb-check.XXXXXX)
trap 'rm -rf "$root" "$root.files" "$root.work" "$root.apt.log"' EXIT
tar -C "$root" -xf "$cache.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
pkg=/tmp/$(basename "$deb")

in_root() {
  unshare -m --fork --kill-child sh -c 'root=$1; shift; mount --make-rprivate /;
    mount --rbind /dev "$root/dev"; mount -t proc proc "$root/proc"; exec chroot "$root" "$@"' \
    sh "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}
fail() { echo "deb check ($arch): FAILED: $*"; exit 1; }

if [ "$arch" != amd64 ]; then
  in_root dpkg --add-architecture "$arch"
fi
in_root apt-get update -qq
# A gateway has systemd (not running here): its units, deb-systemd-helper's links.
in_root apt-get install -y -qq --no-install-recommends systemd >"$root.apt.log" 2>&1 ||
  { tail -n 30 "$root.apt.log"; fail "apt-get install systemd"; }
in_root apt-get install -y -qq --no-install-recommends "$pkg" >"$root.apt.log" 2>&1 ||
  { tail -n 30 "$root.apt.log"; fail "apt-get install"; }
rm -f "$root.apt.log"

# What the package put there.
in_root dpkg-query -W -f='${Status} ${Version}\n' dravink | grep -qx "install ok installed $version" ||
  fail "not installed as version $version"
for f in opt/dravink/bin/dravink opt/dravink/bin/dravink-init opt/dravink/bin/tokmint; do
  [ -x "$root/$f" ] || fail "/$f missing"
done
[ "$(stat -c %a "$root/etc/dravink/config")" = 600 ] || fail "/etc/dravink/config not 600"
# Nothing the daemon reads or runs as root may be writable by another user.
writable=$(find "$root/etc/dravink" "$root/opt/dravink" "$root/lib/systemd/system/dravink.service" \
  -perm /022 ! -type l)
[ -z "$writable" ] || fail "writable by others: $writable"
[ -f "$root/etc/dravink/config.csv" ] || fail "/etc/dravink/config.csv missing"
[ -L "$root/etc/systemd/system/multi-user.target.wants/dravink.service" ] ||
  fail "dravink.service not enabled"
remarks=$(systemd-analyze verify --root="$root" /lib/systemd/system/dravink.service 2>&1) &&
  [ -z "$remarks" ] || fail "systemd-analyze verify: $remarks"
in_root dpkg -L dravink >"$root.files"

# The daemon it installed runs, with the libraries apt brought.
/usr/bin/python3 "$repo/packaging/check_publish.py" installed "$root" "$arch" "$version" \
  "$root.work"
rm -rf "$root/tmp/dravink" "$root/usr/bin/qemu-aarch64-static"

# An upgrade keeps a changed configuration (a conffile).
echo "# changed here" >>"$root/etc/dravink/config"
in_root dpkg -i "$pkg" >/dev/null
grep -qx "# changed here" "$root/etc/dravink/config" || fail "the upgrade replaced the changed configuration"

in_root apt-get remove -y -qq dravink >/dev/null
[ ! -e "$root/opt/dravink/bin/dravink" ] || fail "remove left the programs"
[ -f "$root/etc/dravink/config" ] || fail "remove took the configuration"
in_root apt-get purge -y -qq dravink >/dev/null
in_root dpkg-query -W dravink >/dev/null 2>&1 && fail "still known to dpkg after purge"
left=()
while read -r f; do
  # Directories that other packages share stay.
  case $f in /. | /etc | /lib | /lib/systemd | /lib/systemd/system | /opt | /usr | /usr/share | \
    /usr/share/doc | /usr/share/lintian | /usr/share/lintian/overrides) continue ;; esac
  [ -e "$root$f" ] || [ -L "$root$f" ] && left+=("$f")
done <"$root.files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
for f in etc/dravink etc/systemd/system/multi-user.target.wants/dravink.service \
  var/lib/systemd/deb-systemd-helper-enabled/dravink.service; do
  [ ! -e "$root/$f" ] || fail "/$f left after purge"
done
rm -rf "$root.files" "$root.work"
echo "deb check ($arch): installed with its dependencies, ran, upgraded over itself, removed and purged cleanly"
