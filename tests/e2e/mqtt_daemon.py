"""Helpers shared by the MQTT end-to-end cases: the daemon's INI file, its
start, and readers for the connection-state file and the log times."""

import re
from datetime import datetime

CONFIG = "/tmp/dravink/config"
STATE = "dravink/mqtt_conn_state"  # under the namespace's /tmp
CSV = "/tmp/dravink/etc/config.csv"

# A write entry (function code 6) for topic, as one line of the mapping file.
def write_line(topic, name="speed", fc=6):
    return f"{topic},{name},127.0.0.1,502,1,{fc},1,1,Integer,None,no,Integer,1,0,1000,no"


def start_daemon(ns, settings, csv_lines=None):
    """Writes the INI file (logging on) and, when given, the mapping file; starts
    the daemon. settings: key -> value, added to or replacing the defaults here."""
    keys = {"log": 1, "map_file": "/tmp/dravink/dravink_map.txt",
            "ex_map_file": "/tmp/dravink/ex_dravink_map.txt", "mb_startup_delay": 60}
    if csv_lines is not None:
        ns.write_tmp("dravink/etc/config.csv", "\n".join(csv_lines) + "\n")
        keys["csv_file"] = CSV
    keys.update(settings)
    text = "[CFG_INFO]\n" + "".join(f"{k}={v}\n" for k, v in keys.items() if v is not None)
    ns.write_tmp("dravink/config", text)
    return ns.start(["-c", CONFIG, "-l"])


def broker_settings(broker, **more):
    return {"mqtt_host": "127.0.0.1", "mqtt_port": broker.port, **more}


def state(ns):
    """The connection-state file as (code, time, text), or None while it is absent."""
    path = ns.host_tmp(STATE)
    if not path.exists():
        return None
    raw = path.read_text()
    m = re.fullmatch(r"(-?\d+),(\d+),(.*)", raw, re.S)
    assert m, f"malformed state file {raw!r}"
    return int(m.group(1)), int(m.group(2)), m.group(3)


def log_time(line):
    """The time stamp at the start of a log line, as seconds."""
    stamp = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})", line).group(1)
    return datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp()


def client_lines(broker):
    """The broker's 'New client connected' lines (one per accepted CONNECT)."""
    return [line for line in broker.log_text().splitlines() if "New client connected" in line]
