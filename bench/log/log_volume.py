#!/usr/bin/python3
"""How many bytes the log takes per hour at each log_level, for 100 mapping
entries, against the room of the rotated log (5 files of 5 MB).

The daemon runs in its own namespace (the end-to-end harness) with logging on
and 100 Integer entries on one Modbus TCP slave (pymodbus), each read every
1000 ms and published on every read, to a local broker. Two states of the
plant, each measured over --seconds after a warm-up:

  healthy  every read answered;
  failing  the slave stopped: every entry fails, and the device is
           reconnected every 10 seconds.

For each level and state it prints the log's bytes and lines per hour and how
long the 25 MB of rotated files then hold. Needs root (the namespace).

  log_volume.py [--build-dir DIR] [--seconds S] [--entries N]
"""
import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

LOG_ROOM = 5 * 5 * 1024 * 1024
LEVELS = ("info", "warn", "error")


def log_size(run):
    """Bytes and lines of the log so far (rotated files included)."""
    size = lines = 0
    for path in run.host_tmp("dravink").glob("dravink.log*"):
        data = path.read_bytes()
        size += len(data)
        lines += data.count(b"\n")
    return size, lines


def measure(run, seconds):
    """The log's growth over seconds, per hour."""
    b0, l0 = log_size(run)
    time.sleep(seconds)
    b1, l1 = log_size(run)
    return (b1 - b0) * 3600 / seconds, (l1 - l0) * 3600 / seconds


def room(bytes_per_hour):
    if bytes_per_hour <= 0:
        return "for ever"
    hours = LOG_ROOM / bytes_per_hour
    return f"{hours * 60:.0f} min" if hours < 2 else (
        f"{hours:.0f} h" if hours < 48 else f"{hours / 24:.0f} days")


def run_level(level, entries, seconds, tmp):
    from dravink_harness import Broker, DaemonRun, wait_until
    from dravink_daemon import mapping_line, start_daemon
    from pymodbus_engine_slave import EngineSlave

    broker = Broker(Path(tmp) / f"broker-{level}").start()
    slave = EngineSlave()
    run = DaemonRun(Path(tmp) / f"case-{level}")
    try:
        csv = [mapping_line(f"plant/e{i}", f"v{i}", slave.port, 3, i + 1, poll=1000)
               for i in range(entries)]
        start_daemon(run, {"mqtt_host": "127.0.0.1", "mqtt_port": broker.port, "log": 1,
                           "log_level": level, "mb_startup_delay": 0}, csv)
        if not wait_until(lambda: run.host_tmp("dravink/dravink.log").exists(), 10):
            raise SystemExit("the daemon wrote no log:\n" + run.stderr_text()[-2000:])
        time.sleep(5)
        healthy = measure(run, seconds)
        slave.stop()
        # Past the first failure and into the 10-second reconnection rhythm.
        time.sleep(12)
        failing = measure(run, seconds)
        return healthy, failing
    finally:
        run.stop()
        slave.stop()
        broker.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=str(REPO / "build"))
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--entries", type=int, default=100)
    args = parser.parse_args()
    os.environ["DRAVINK_BUILD_DIR"] = args.build_dir
    print(f"{args.entries} entries every 1000 ms, published on every read; "
          f"{args.seconds:.0f} s per figure; rotated log room {LOG_ROOM // 2**20} MB")
    print(f"{'log_level':<10}{'state':<9}{'bytes/hour':>14}{'lines/hour':>12}  room lasts")
    figures = {}
    with tempfile.TemporaryDirectory(prefix="log-volume-") as tmp:
        for level in LEVELS:
            figures[level] = run_level(level, args.entries, args.seconds, tmp)
            for state, (b, l) in zip(("healthy", "failing"), figures[level]):
                print(f"{level:<10}{state:<9}{b:>14,.0f}{l:>12,.0f}  {room(b)}", flush=True)
    for state, i in (("healthy", 0), ("failing", 1)):
        info = figures["info"][i][0]
        ratios = ", ".join(f"{lv} {figures[lv][i][0] / info:.4f}" if info else f"{lv} -"
                           for lv in LEVELS[1:])
        print(f"{state}: bytes against info: {ratios}")


if __name__ == "__main__":
    main()
