"""Helpers shared by the polling engine's end-to-end cases: mapping lines, the
daemon's INI file, JSON messages off the broker, and log times."""

import json
import re
import sys
from pathlib import Path

import mqtt_daemon
from mqtt_daemon import broker_settings, log_time  # noqa: F401 (log_time: for the cases)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from pymodbus_engine_slave import EngineSlave  # noqa: E402,F401


def entry(topic, name, port, fc, address, length="1", dtype="Unsigned Integer", order="None",
          unit=1, poll=200, on_change="no", group=0, group_interval=1, host="127.0.0.1",
          framing=None, mqtt_type=None):
    """One mapping line. host may be a serial port name, framing then "RTU"/"ASCII"."""
    third = framing if framing is not None else port
    cols = [topic, name, host, third, unit, fc, address, length, dtype, order, "no",
            mqtt_type or dtype, 1, 0, poll, on_change, "", "", group, group_interval]
    return ",".join(str(c) for c in cols)


def start_daemon(ns, broker, csv_lines, **settings):
    """Writes the mapping file and the INI file (logging on, no start-up delay,
    every JSON member on) and starts the daemon."""
    keys = {"mb_startup_delay": 0, **broker_settings(broker)}
    keys.update(settings)
    return mqtt_daemon.start_daemon(ns, keys, csv_lines)


def values(sub, topic):
    """The JSON messages received on topic, parsed, in arrival order."""
    return [json.loads(m[1]) for m in sub.snapshot() if m[0] == topic]


def lines(ns, regex):
    pattern = re.compile(regex)
    return [line for line in ns.log_text().splitlines() if pattern.search(line)]
