"""Helpers shared by the polling engine's end-to-end cases: mapping lines, the
daemon's INI file, JSON messages off the broker, and log times."""

import json
import re
import sys
from datetime import datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from pymodbus_engine_slave import EngineSlave  # noqa: E402,F401

CONFIG = "/tmp/dravink/config"
CSV = "/tmp/dravink/etc/config.csv"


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
    ns.write_tmp("dravink/etc/config.csv", "\n".join(csv_lines) + "\n")
    keys = {"log": 1, "csv_file": CSV, "map_file": "/tmp/dravink/dravink_map.txt",
            "ex_map_file": "/tmp/dravink/ex_dravink_map.txt", "mb_startup_delay": 0,
            "mqtt_host": "127.0.0.1", "mqtt_port": broker.port}
    keys.update(settings)
    text = "[CFG_INFO]\n" + "".join(f"{k}={v}\n" for k, v in keys.items() if v is not None)
    ns.write_tmp("dravink/config", text)
    return ns.start(["-c", CONFIG, "-l"])


def values(sub, topic):
    """The JSON messages received on topic, parsed, in arrival order."""
    return [json.loads(m[1]) for m in sub.snapshot() if m[0] == topic]


def log_time(line):
    stamp = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})", line).group(1)
    return datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp()


def lines(ns, regex):
    pattern = re.compile(regex)
    return [line for line in ns.log_text().splitlines() if pattern.search(line)]
