"""Helpers shared by dravink-init's end-to-end cases: settings files, the
case's namespace, and what the program left in /tmp/dravink."""

import base64
import os
import stat
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from dravink_harness import InitRun  # noqa: E402

LAUNCH = "/opt/dravink/bin/dravink -c /tmp/dravink/config -l &\n"
INI = "dravink/config"  # under the namespace's /tmp
UMASK = os.umask(0o022)
os.umask(UMASK)
SHARED_MODE = 0o666 & ~UMASK  # a file created the ordinary way


def b64(data):
    if isinstance(data, str):
        data = data.encode()
    return base64.b64encode(data).decode()


def settings_text(pairs):
    """KEY=value lines from (key, value) pairs, in order; a value may be bytes."""
    out = b""
    for key, value in pairs:
        value = value if isinstance(value, bytes) else str(value).encode()
        out += key.encode() + b"=" + value + b"\n"
    return out


@pytest.fixture
def init_ns(tmp_path):
    """A case whose programs run in their own PID namespace; every process
    left in it (the daemon) is stopped afterwards, and none may survive."""
    run = InitRun(tmp_path / "case")
    yield run
    run.stop()


def run_init(run, settings, timeout=30):
    """Writes /opt/dravink/etc/settings (unless settings is None) and runs
    dravink-init; returns (status, stdout, stderr)."""
    if settings is not None:
        run.write_opt("etc/settings", settings if isinstance(settings, bytes)
                      else settings_text(settings))
    return run.run_program("dravink-init", timeout=timeout)


def tmp_bytes(run, rel):
    return run.host_tmp(rel).read_bytes()


def mode(run, rel):
    return stat.S_IMODE(run.host_tmp(rel).lstat().st_mode)


def tree(root):
    """Every path under root with its type, size, mode and time: to show that
    nothing there changed."""
    root = Path(root)
    out = {}
    for path in sorted(root.rglob("*")):
        st = path.lstat()
        out[str(path.relative_to(root))] = (stat.S_IFMT(st.st_mode), st.st_size,
                                           stat.S_IMODE(st.st_mode), st.st_mtime_ns)
    return out
