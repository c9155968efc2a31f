"""What every fault campaign (tests/faults/) measures and prints: the
daemon's CPU time, resident memory and open descriptors at the start and the
end, the volume of its log per minute, and the campaign's own counts.

Rounds: DRAVINK_FAULT_ROUNDS (default: the bounded form CI runs) sets how
many rounds a campaign makes; 20 is the full campaign, run by hand:

    DRAVINK_FAULT_ROUNDS=20 python3 -m pytest -s tests/faults

The figures are printed as one line "campaign <name>: key=value ..." and
written to <build>/faults/<name>.json.
"""

import json
import os
import re
import time
from pathlib import Path

from dravink_daemon import log_time
from dravink_harness import build_dir, wait_until


def rounds(bounded):
    """The rounds to make: DRAVINK_FAULT_ROUNDS, or bounded (the CI form)."""
    return int(os.environ.get("DRAVINK_FAULT_ROUNDS", bounded))


def _status_kib(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise AssertionError(f"no {key} for {pid}")


def sample(pid):
    """CPU seconds (user + system), RSS and its anonymous part in KiB, and open
    descriptors of pid."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    return {"cpu_s": cpu, "rss_kib": _status_kib(pid, "VmRSS"),
            "anon_kib": _status_kib(pid, "RssAnon"),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


class Figures:
    """The measurements of one campaign on one daemon process."""

    def __init__(self, name, pid, log_path):
        self.name = name
        self.pid = pid
        self.log_path = Path(log_path)
        self.counts = {}
        self.before = sample(pid)
        self.started = time.monotonic()
        self.log_start = self._log_bytes()

    def _log_bytes(self):
        # The log rotates at 5 MB into dravink.log.1 ...: count every file.
        return sum(p.stat().st_size for p in self.log_path.parent.glob(self.log_path.name + "*"))

    def finish(self, **counts):
        """Takes the closing sample, prints and records every figure; returns them."""
        after = sample(self.pid)
        minutes = max((time.monotonic() - self.started) / 60, 1e-9)
        figures = {
            "minutes": round(minutes, 2),
            "cpu_s": round(after["cpu_s"] - self.before["cpu_s"], 2),
            "cpu_pct": round(100 * (after["cpu_s"] - self.before["cpu_s"]) / (minutes * 60), 1),
            "rss_kib_before": self.before["rss_kib"], "rss_kib_after": after["rss_kib"],
            "fds_before": self.before["fds"], "fds_after": after["fds"],
            "log_kib_per_min": round((self._log_bytes() - self.log_start) / 1024 / minutes, 1),
            **counts,
        }
        print(f"campaign {self.name}: " + " ".join(f"{k}={v}" for k, v in figures.items()),
              flush=True)
        out = build_dir() / "faults"
        out.mkdir(parents=True, exist_ok=True)
        (out / f"{self.name}.json").write_text(json.dumps(figures, indent=1) + "\n")
        return figures


def play_fault(slave, address, kind, how, entries):
    """Plays one fault of a fault_slave at address and waits until the slave
    has answered with it and polling has gone on over every entry again;
    returns the seconds this took."""
    reads = len(slave.reads())
    start = time.monotonic()
    slave.fault(address, kind, **how)
    assert wait_until(lambda: not slave.fault_pending(address), 10), (kind, how)
    assert wait_until(lambda: len(slave.reads()) > reads + entries, 10), (kind, how)
    return round(time.monotonic() - start, 2)


def wait_logged_since(ns, regex, since, timeout):
    """Waits until the daemon logs a line matching regex stamped at or after
    since (a time.time() value); returns that line's time. Campaigns go by
    time stamps, never by counting lines: the log rotates under their load."""
    pattern = re.compile(regex)

    def first():
        # The line may have been rotated into dravink.log.1 just after it was
        # written: read that file too.
        times = []
        for name in ("dravink/dravink.log.1", "dravink/dravink.log"):
            path = ns.host_tmp(name)
            text = path.read_bytes().decode("utf-8", "replace") if path.exists() else ""
            times += [log_time(line) for line in text.splitlines() if pattern.search(line)]
        return min((t for t in times if t >= since - 0.001), default=None)

    found = wait_until(first, timeout)
    if found is None:
        raise AssertionError(f"no log line matching {regex!r} since {since} within {timeout}s:\n"
                             + ns.log_text()[-3000:])
    return found
