"""The soak: the daemon on 500 entries for hours, with faults injected at
random intervals, its CPU, memory and descriptors sampled every minute.

Run through scripts/soak.sh HOURS, which builds the daemon first. Writes
soak.csv (one row per sample), soak-faults.csv (each fault with its time, so
that a step in memory can be matched to what caused it), soak.png (the plot)
and soak.txt (the slopes and the verdict) into the output directory it is
given.

Faults, one every 20 to 120 s at random: a misbehaving answer of the slave
(the kinds of tests/support/fault_slave.py), the slave killed and back after
a few seconds, the broker killed and back after a few seconds, or a burst of
QoS 1 writes. The first three, a minute apart, are the broker and the slave
down for the longest time a fault can last and a burst of writes: the
buffers these need are then in place early, and a later step in memory is
something new, not the first long outage coming late.
"""

import argparse
import csv
import json
import random
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from campaign import sample  # noqa: E402
from dravink_harness import Broker, DaemonRun, Subscriber, free_port  # noqa: E402
from dravink_daemon import broker_settings, mapping_line, start_daemon  # noqa: E402
from fault_slave import TcpFaultSlave  # noqa: E402

ENTRIES = 500
# The longest a killed slave or broker stays down.
LONGEST_DOWN_S = 15.0
SLAVE_FAULTS = [("stall", {"seconds": 2}), ("late", {"delay": 1.2}), ("garbage", {}),
                ("tid", {}), ("unit", {}), ("function", {}), ("count", {"delta": 2}),
                ("split", {}), ("extra", {}), ("reset", {})]


def start_slave(port):
    slave = TcpFaultSlave(port=port)
    for i in range(ENTRIES):
        slave.set(i, i)
    return slave


def slope_per_hour(rows, key):
    """Least-squares slope of rows[key] against the hours column."""
    xs = [r["hours"] for r in rows]
    ys = [r[key] for r in rows]
    n = len(xs)
    if n < 2:
        return 0.0
    mx, my = sum(xs) / n, sum(ys) / n
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


def plot(out):
    script = f"""
set terminal png size 1200,800
set output '{out / "soak.png"}'
set datafile separator ','
set key autotitle columnhead noenhanced
set multiplot layout 3,1 title 'dravink soak: 500 entries, random faults'
set xlabel 'hours'
set ylabel 'RSS KiB'
plot '{out / "soak.csv"}' using 1:3 with linespoints, '' using 1:4 with linespoints
set ylabel 'descriptors'
plot '{out / "soak.csv"}' using 1:5 with linespoints
set ylabel 'CPU %'
plot '{out / "soak.csv"}' using 1:6 with linespoints
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("hours", type=float)
    parser.add_argument("out", type=Path)
    parser.add_argument("--sample-s", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = args.out
    out.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="dravink-soak-"))

    broker_port, slave_port = free_port(), free_port()
    broker = Broker(work / "broker", port=broker_port).start()
    slave = start_slave(slave_port)
    ns = DaemonRun(work / "case")
    sub = None
    rows, faults = [], {}
    alive = False
    try:
        lines = [mapping_line(f"k/{i // 50}", f"v{i}", slave_port, 3, i + 1, poll=1000)
                 for i in range(ENTRIES - 1)]
        lines.append(mapping_line("k/w", "w", slave_port, 6, 1001, poll=1000))
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mqtt_qos=1,
                                         mqtt_clientid="dravink-soak", mb_timeout=1000), lines)
        time.sleep(5)
        sub = Subscriber(broker_port, topics=("k/1",), qos=0)
        pid = ns.proc.pid
        first = sample(pid)
        begin = time.monotonic()
        next_sample = begin
        next_fault = begin + 60
        warmup = [("broker_kill", LONGEST_DOWN_S), ("slave_kill", LONGEST_DOWN_S), ("writes", 0)]
        last = first
        end = begin + args.hours * 3600
        with open(out / "soak.csv", "w", newline="") as f, \
                open(out / "soak-faults.csv", "w", newline="") as ff:
            writer = csv.writer(f)
            writer.writerow(["hours", "cpu_s", "rss_kib", "anon_kib", "fds", "cpu_pct", "log_kib",
                             "faults"])
            fault_writer = csv.writer(ff)
            fault_writer.writerow(["hours", "kind", "detail"])
            while time.monotonic() < end:
                now = time.monotonic()
                if now >= next_sample:
                    s = sample(pid)
                    log_kib = sum(p.stat().st_size for p in
                                  ns.host_tmp("dravink").glob("dravink.log*")) / 1024
                    hours = (now - begin) / 3600
                    cpu_pct = 100 * (s["cpu_s"] - last["cpu_s"]) / max(args.sample_s, 1e-9)
                    row = {"hours": hours, "cpu_s": s["cpu_s"], "rss_kib": s["rss_kib"],
                           "anon_kib": s["anon_kib"],
                           "fds": s["fds"], "cpu_pct": cpu_pct, "log_kib": log_kib,
                           "faults": sum(faults.values())}
                    rows.append(row)
                    writer.writerow([f"{hours:.4f}", f"{s['cpu_s']:.2f}", s["rss_kib"],
                                     s["anon_kib"], s["fds"], f"{cpu_pct:.1f}", f"{log_kib:.0f}",
                                     row["faults"]])
                    f.flush()
                    last = s
                    next_sample += args.sample_s
                if now >= next_fault:
                    if warmup:
                        kind, down = warmup.pop(0)
                    else:
                        kind = rng.choice(["slave", "slave", "slave", "slave_kill", "broker_kill",
                                           "writes"])
                        down = rng.uniform(1, LONGEST_DOWN_S)
                    detail = ""
                    fault_at = (time.monotonic() - begin) / 3600
                    if kind == "slave":
                        fault, how = rng.choice(SLAVE_FAULTS)
                        slave.fault(rng.randrange(ENTRIES - 1), fault, **how)
                        detail = fault
                    elif kind == "slave_kill":
                        slave.stop()
                        time.sleep(down)
                        slave = start_slave(slave_port)
                        detail = f"{down:.1f} s"
                    elif kind == "broker_kill":
                        broker.proc.signal(signal.SIGKILL)
                        broker.stop()
                        time.sleep(down)
                        broker.start()
                        detail = f"{down:.1f} s"
                    else:
                        body = "".join(f'{{"name":"w","value":{n}}}\n' for n in range(200))
                        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker_port),
                                        "-t", "k/w", "-q", "1", "-l"], input=body.encode(),
                                       timeout=60)
                    faults[kind] = faults.get(kind, 0) + 1
                    fault_writer.writerow([f"{fault_at:.4f}", kind, detail])
                    ff.flush()
                    next_fault = time.monotonic() + (60 if warmup else rng.uniform(20, 120))
                if not ns.running():
                    raise SystemExit("soak: the daemon has gone:\n" + ns.stderr_text()[-3000:])
                time.sleep(0.5)
            alive = ns.running()
    finally:
        ns.stop()
        slave.stop()
        if sub:
            sub.close()
        broker.stop()

    # Memory settles in steps: buffers the first broker outage or device
    # failure needs (the messages held for an absent broker are bounded by
    # mqtt_queue_max) are kept for the next one, which is why the longest
    # faults come first. A leak grows all the time:
    # the verdict takes the slopes over the second half of the run, and the
    # slopes after the first ten minutes are given beside them.
    half = [r for r in rows if r["hours"] >= args.hours / 2] if args.hours >= 0.5 else rows
    warm = [r for r in rows if r["hours"] >= 10 / 60] if args.hours >= 0.5 else rows
    rss_slope = slope_per_hour(half, "rss_kib")
    anon_slope = slope_per_hour(half, "anon_kib")
    fd_slope = slope_per_hour(half, "fds")
    verdict = {
        "hours": round(rows[-1]["hours"], 3) if rows else 0, "samples": len(rows),
        "faults": faults, "daemon_alive_at_end": alive,
        "rss_kib_first": first["rss_kib"], "rss_kib_last": rows[-1]["rss_kib"] if rows else None,
        "rss_kib_max": max(r["rss_kib"] for r in rows) if rows else None,
        "rss_slope_kib_per_hour": round(rss_slope, 1),
        "rss_slope_after_10_min_kib_per_hour": round(slope_per_hour(warm, "rss_kib"), 1),
        "anon_kib_first": first["anon_kib"], "anon_kib_last": rows[-1]["anon_kib"] if rows else None,
        "anon_slope_kib_per_hour": round(anon_slope, 1),
        "fds_first": first["fds"], "fds_last": rows[-1]["fds"] if rows else None,
        "fds_slope_per_hour": round(fd_slope, 2),
        "fds_slope_after_10_min_per_hour": round(slope_per_hour(warm, "fds"), 2),
        "cpu_pct_mean": round(sum(r["cpu_pct"] for r in rows) / len(rows), 1) if rows else None,
        "messages_seen_on_k_1": len(sub.snapshot()),
    }
    # Flat: over the second half, memory grows by less than 1 % of itself per
    # hour, descriptors by less than one per hour. Memory that falls (the
    # buffers of an outage given back to the system) is no leak.
    flat = (alive and fd_slope < 1 and rss_slope < 0.01 * max(first["rss_kib"], 1))
    verdict["verdict"] = "flat" if flat else "NOT flat"
    (out / "soak.txt").write_text(json.dumps(verdict, indent=1) + "\n")
    print("soak:", json.dumps(verdict), flush=True)
    plot(out)
    return 0 if flat else 1


if __name__ == "__main__":
    sys.exit(main())
