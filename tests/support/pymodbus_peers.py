"""Peers for the Modbus library's interoperability tests.

PymodbusSlave runs tests/support/pymodbus_slave.py (pymodbus 3.0 from Debian)
as a separate process; PtyPair links two pseudo-terminals through socat;
probe() runs the library's command-line master (tests/modbus/modbus_probe).
Every process started here is stopped by its own pid. Deadlines are multiplied
by DRAVINK_TIMING (default 1).
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pymodbus_common as slave_process
from dravink_harness import runner
from pymodbus_common import PYTHON, scaled

SUPPORT = Path(__file__).resolve().parent
REPO = SUPPORT.parents[1]


def probe_path():
    build = Path(os.environ.get("DRAVINK_BUILD_DIR") or REPO / "build")
    return build / "tests" / "modbus" / "modbus_probe"


def probe(args, timeout=30):
    """Runs the probe; returns (exit status, output lines)."""
    done = subprocess.run([*runner(), str(probe_path()), *args], capture_output=True, text=True,
                          timeout=scaled(timeout))
    return done.returncode, done.stdout.splitlines()


def _stop(proc, how):
    if proc.poll() is None:
        how()
        try:
            proc.wait(timeout=scaled(5))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class PymodbusSlave(slave_process.SlaveProcess):
    """framer: "tcp" (on 127.0.0.1, free port) or "rtu"/"ascii" on device."""

    def __init__(self, framer, device=None):
        args = [PYTHON, str(SUPPORT / "pymodbus_slave.py"), "--framer", framer]
        if device:
            args += ["--device", device]
        self.proc, self.where = slave_process.start(args, "pymodbus slave")

    @property
    def port(self):
        return self.where

    def dump(self):
        """The slave's four tables: {"co": [...], "di": [...], "hr": [...], "ir": [...]}."""
        return json.loads(slave_process.ask(self.proc, "dump"))


class PtyPair:
    """Two linked pseudo-terminals: a for the slave, b for the library.

    The library takes device paths of at most 15 characters, so b is handed
    over as its /dev/pts/N name.
    """

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="mbpty")
        self.a = os.path.join(self.dir, "a")
        link_b = os.path.join(self.dir, "b")
        args = ["socat", "-d", "-d", f"pty,raw,echo=0,link={self.a}",
                f"pty,raw,echo=0,link={link_b}"]
        err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + scaled(10)
        while not (os.path.exists(self.a) and os.path.exists(link_b)):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                err.seek(0)
                raise RuntimeError(slave_process.peer_failed("socat (pty pair)", args,
                                                             self.proc.returncode, err.read()))
            time.sleep(0.02)
        self.b = os.path.realpath(link_b)

    def stop(self):
        _stop(self.proc, self.proc.terminate)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
