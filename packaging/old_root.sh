#!/usr/bin/env bash
# Makes a Debian 11 (bullseye) root file system for ARCH with debootstrap
# (minbase) and keeps it as the tar TAR, for packaging/check_bundle.py old: a
# system whose C library (glibc 2.31) is older than the one the bundle's
# programs are built with. Does nothing when TAR exists. As root.
#
# For arm64 the second stage runs under qemu-aarch64-static, registered for
# arm64 programs (binfmt_misc) in a user namespace of its own, in which every
# uid and gid maps to itself (so dpkg can give files their owners); the
# host's binfmt_misc is not touched. It takes about a minute.
# Usage: packaging/old_root.sh ARCH TAR
set -euo pipefail
arch=$1
tar=$2
[ -f "$tar" ] && exit 0

# The mirror this machine's apt uses.
mirror=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 | awk '{print $2}')
[ -n "$mirror" ] || mirror=$(grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | head -n 1 | awk '{print $2}')
mirror=${mirror:-http://deb.debian.org/debian}

root=$(mktemp -d "$tar.root.XXXXXX")
trap 'rm -rf "$root" "$tar.part"' EXIT
log=$tar.log
foreign=()
[ "$arch" = "$(dpkg --print-architecture)" ] || foreign=(--foreign)
debootstrap --arch="$arch" --variant=minbase "${foreign[@]}" bullseye "$root" "$mirror" \
  >"$log" 2>&1 || { tail -n 20 "$log"; exit 1; }

if [ ${#foreign[@]} -gt 0 ]; then
  [ "$arch" = arm64 ] || { echo "old_root: no emulator for $arch" >&2; exit 2; }
  # The second stage in new user, mount and pid namespaces: the namespaces'
  # process waits on the fifo until its uid and gid maps are written.
  fifo=$(mktemp -u "$tar.fifo.XXXXXX")
  mkfifo "$fifo"
  # shellcheck disable=SC2016
  unshare --user --mount --pid --fork sh -c '
    read go <"$1"
    root=$2
    mount -t binfmt_misc dravink-binfmt /proc/sys/fs/binfmt_misc || {
      echo "old_root: binfmt_misc of a user namespace of its own needs Linux 6.7 or newer" >&2
      exit 1
    }
    printf "%s" ":dravink-arm64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:F" \
      >/proc/sys/fs/binfmt_misc/register
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    # debootstrap makes no device nodes in a container (it cannot here).
    exec env container=lxc chroot "$root" /debootstrap/debootstrap --second-stage
  ' sh "$fifo" "$root" >>"$log" 2>&1 &
  pid=$!
  for _ in $(seq 500); do
    [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink /proc/self/ns/user)" ] && break
    sleep 0.01
  done
  echo '0 0 4294967295' >"/proc/$pid/uid_map"
  echo '0 0 4294967295' >"/proc/$pid/gid_map"
  echo go >"$fifo"
  rm -f "$fifo"
  wait "$pid" || { tail -n 20 "$log"; exit 1; }
fi
# Debootstrap copies this machine's resolv.conf; the check writes its own.
rm -f "$root/etc/resolv.conf"
tar -C "$root" -cf "$tar.part" . && mv "$tar.part" "$tar"
echo "old_root: Debian 11 ($arch) root made into $tar"
