#!/usr/bin/python3
"""Runs the daemon of an installed Debian package inside the root file system
it is installed in (chroot, private mount namespace) and checks that it polls
a Modbus slave and publishes to a broker, both on this machine's loopback.
arm64 programs run under qemu-aarch64-static inside the root, so nothing
outside the root can stand in for what it lacks. (The router bundle has a
check of its own, packaging/check_bundle.py.)

  check_publish.py installed ROOT ARCH VERSION WORKDIR
      The daemon of the package installed in ROOT publishes.

Run as root. Exit status 0 when every check passed.
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))

from check_bundle import stop_processes_in  # noqa: E402
from dravink_harness import Broker, Process, Subscriber, scaled, wait_until  # noqa: E402
from pymodbus_engine_slave import EngineSlave  # noqa: E402

# Mounts /dev and /proc inside the root in a private mount namespace, then runs
# the command there; the host never sees the mounts.
CHROOT = r"""
set -e
root=$1
shift
mount --make-rprivate /
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
exec chroot "$root" "$@"
"""


def in_root(root, argv):
    # --kill-child: the daemon leaves the process group (setsid), so ending
    # the group would leave it running; it ends with unshare instead.
    return ["unshare", "-m", "--fork", "--kill-child", "sh", "-c", CHROOT, "sh", str(root), *argv]


def run(root, argv, timeout=60):
    p = subprocess.run(in_root(root, argv), capture_output=True, text=True,
                       timeout=scaled(timeout), stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout, p.stderr


def fail(what, *texts):
    print(f"bundle check: FAILED: {what}")
    for t in texts:
        print(t[-3000:])
    sys.exit(1)


def check_loads(root, emulator, version):
    daemon = [*emulator, "/opt/dravink/bin/dravink"]
    rc, out, err = run(root, [*daemon, "-h"])
    if rc != 0 or f"Version:{version}\n" not in err:
        fail(f"dravink -h (status {rc})", out, err)
    # tokmint without arguments only says how it is used.
    rc, out, err = run(root, [*emulator, "/opt/dravink/bin/tokmint"])
    if "error while loading shared libraries" in err:
        fail("tokmint does not load", out, err)


def check_publishes(root, emulator, work):
    """The daemon, on a configuration of its own under the root's /tmp, reads a
    holding register and publishes it, then a changed value."""
    daemon = [*emulator, "/opt/dravink/bin/dravink"]
    with EngineSlave() as slave, Broker(work / "broker") as broker:
        slave.set("hr", 0, 4242)
        etc = root / "tmp/dravink/etc"
        etc.mkdir(parents=True, exist_ok=True)
        (root / "tmp/dravink/config").write_text(
            "[CFG_INFO]\ncsv_file=/tmp/dravink/etc/config.csv\nmap_file=/tmp/dravink/dravink_map.txt\n"
            "ex_map_file=/tmp/dravink/ex_dravink_map.txt\nmqtt_host=127.0.0.1\n"
            f"mqtt_port={broker.port}\nmqtt_clientid=package-check\nmb_startup_delay=0\nlog=1\n")
        (etc / "config.csv").write_text(
            f"package/check,value,127.0.0.1,{slave.port},1,3,1,1,Integer,None,no,Integer,"
            "1,0,200,no\n")
        sub = Subscriber(broker.port, topics=("package/#",))
        proc = Process(in_root(root, [*daemon, "-c", "/tmp/dravink/config", "-l"]), work, "dravink")
        try:
            def last_value():
                got = [json.loads(m[1]) for m in sub.snapshot() if m[0] == "package/check"]
                return got[-1]["value"] if got else None

            if not wait_until(lambda: last_value() == 4242, 60):
                fail("no message with the slave's value", proc.stdout_text(), proc.stderr_text())
            slave.set("hr", 0, 4343)
            if not wait_until(lambda: last_value() == 4343, 30):
                fail("the new value was not published", proc.stderr_text())
            log = root / "tmp/dravink/dravink.log"
            if not log.exists() or "[mqtt]" not in log.read_text(errors="replace"):
                fail("no log file with MQTT lines", proc.stderr_text())
        finally:
            proc.stop()
            # The daemon leaves the launcher's session at start, so stopping
            # the launcher's group does not reach it.
            stop_processes_in(root)
            sub.close()


def main():
    mode, source, arch, version, work = sys.argv[1], Path(sys.argv[2]), *sys.argv[3:5], \
        Path(sys.argv[5])
    work.mkdir(parents=True, exist_ok=True)
    if mode != "installed":
        print(__doc__)
        sys.exit(2)
    root = source
    emulator = []
    if arch == "arm64":
        shutil.copy2("/usr/bin/qemu-aarch64-static", root / "usr/bin/qemu-aarch64-static")
        emulator = ["/usr/bin/qemu-aarch64-static"]
    (root / "tmp").mkdir(exist_ok=True)
    where = f"the package installed in {root}"
    check_loads(root, emulator, version)
    check_publishes(root, emulator, work)
    print(f"publish check ({arch}): {where} published 4242, then 4343")


if __name__ == "__main__":
    os.umask(0o022)
    main()
