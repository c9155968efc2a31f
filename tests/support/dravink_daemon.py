"""The daemon in an end-to-end case: the one way to start it (start_daemon),
the lines of its mapping file, its INI settings for a broker, and readers of
what it leaves behind (connection-state file, log times, broker lines, JSON
messages).

The case's namespace (dravink_harness.DaemonRun) gives the daemon its real
paths: /tmp/dravink/config below is the namespace's own.
"""

import json
import os
import re
from datetime import datetime

CONFIG = "/tmp/dravink/config"
CSV = "/tmp/dravink/etc/config.csv"
STATE = "dravink/mqtt_conn_state"  # under the namespace's /tmp

# The settings every case starts from: logging on, the two listings, and a
# start-up delay long enough that the engine stays out of a case that does
# not poll (polling cases set mb_startup_delay to 0).
DEFAULTS = {"log": 1, "map_file": "/tmp/dravink/dravink_map.txt",
            "ex_map_file": "/tmp/dravink/ex_dravink_map.txt", "mb_startup_delay": 60}


def start_daemon(ns, settings=None, csv_lines=None, *, config=None, config_path=CONFIG,
                 args=("-l",)):
    """Starts dravink -c config_path plus args in the case's namespace ns and
    returns its process.

    The configuration file at config_path is written first: config as it is
    (text or bytes) when given, otherwise an INI file of settings (key ->
    value; None leaves a key out) on top of DEFAULTS, with csv_file added when
    csv_lines are given; with neither, nothing is written (a missing file, a
    directory, or one the case wrote itself). csv_lines, when given, become
    the mapping file /tmp/dravink/etc/config.csv."""
    write_files(ns, settings, csv_lines, config=config, config_path=config_path)
    return ns.start(["-c", config_path, *args])


def write_files(ns, settings=None, csv_lines=None, *, config=None, config_path=CONFIG):
    """Writes the configuration file and the mapping file as start_daemon
    does, for a daemon that is to read them again (SIGHUP)."""
    if csv_lines is not None:
        ns.write_tmp("dravink/etc/config.csv", "\n".join(csv_lines) + "\n")
    if config is None and settings is not None:
        keys = dict(DEFAULTS)
        keys.update(extra_settings())
        if csv_lines is not None:
            keys["csv_file"] = CSV
        keys.update(settings)
        config = "[CFG_INFO]\n" + "".join(f"{k}={v}\n" for k, v in keys.items() if v is not None)
    if config is not None:
        ns.write_tmp(config_path.removeprefix("/tmp/"), config)


def extra_settings():
    """Keys every written configuration gets on top of the defaults (a case's
    own settings still win): DRAVINK_E2E_INI="key=value key=value", so that a
    whole suite can run on other engine settings (mb_parallel=1, say)."""
    pairs = os.environ.get("DRAVINK_E2E_INI", "").split()
    return dict(p.split("=", 1) for p in pairs if "=" in p)


def broker_settings(broker, **more):
    return {"mqtt_host": "127.0.0.1", "mqtt_port": broker.port, **more}


def mapping_line(topic, name, port=502, fc=3, address=1, length="1", dtype="Integer",
                 order="None", nibble="no", mqtt_type=None, multiplier=1, offset=0, poll=1000,
                 on_change="no", unit=1, host="127.0.0.1", framing=None, group=None,
                 group_interval=1, deadband=None, heartbeat=None):
    """One line of the mapping file. host may be a serial port name, framing
    then "RTU" or "ASCII" in place of the port. The line has the 16 columns up
    to "publish on change", and the two empty extra values and the group
    columns only when a group (or a deadband or heartbeat) is given; with a
    deadband or heartbeat, the eight empty extra values 3 to 10 and columns 28
    and 29 (empty where not given)."""
    cols = [topic, name, host, framing if framing is not None else port, unit, fc, address,
            length, dtype, order, nibble, mqtt_type or dtype, multiplier, offset, poll, on_change]
    change_rule = deadband is not None or heartbeat is not None
    if group is not None or change_rule:
        cols += ["", "", 0 if group is None else group, group_interval]
    if change_rule:
        cols += [""] * 8 + ["" if deadband is None else deadband,
                            "" if heartbeat is None else heartbeat]
    return ",".join(str(c) for c in cols)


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


def log_lines(ns, regex):
    """The daemon's log lines matching regex, so far."""
    pattern = re.compile(regex)
    return [line for line in ns.log_text().splitlines() if pattern.search(line)]


def client_lines(broker):
    """The broker's 'New client connected' lines (one per accepted CONNECT)."""
    return [line for line in broker.log_text().splitlines() if "New client connected" in line]


def values(sub, topic):
    """The JSON messages a Subscriber received on topic, parsed, in arrival order."""
    return [json.loads(m[1]) for m in sub.snapshot() if m[0] == topic]
