#!/usr/bin/python3
"""The daemon against the limits of its lines: values published per second
beside what is asked and what the medium can carry.

Every case runs the real daemon (bin/dravink of BUILD_DIR) in its own
namespace (tests/support/dravink_harness.py) against line-model slaves
(line_slave, built in bench/line): Modbus RTU on a pty bound on /dev/ttyS0
that answers at a 9600-baud line's pace, and Modbus TCP devices behind a given
round trip. Each case runs once with none of the new keys and once per --keys
set, side by side (at the same time, each with its own broker and slaves,
unless --sequential), counts the messages published per topic over --window
seconds after --warmup seconds, and prints a table per case and a summary line
per goal: PASS or FAIL.

  line_bench.py [BUILD_DIR] [--case NAME]... [--keys "k=v k=v"]...
                [--window 20] [--warmup 5] [--sequential] [--log]

Cases (all by default): model (the line model alone against the arithmetic),
line1, silent, units4, cpu, rtt100, write, gateway, late. Run as root (the namespaces need
it); bench/line/README.md explains the figures and the line's arithmetic.
"""
import argparse
import json
import math
import os
import random
import select
import subprocess
import sys
import tempfile
import threading
import time
import tty
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

import pymodbus_common as slave_process  # noqa: E402
from dravink_daemon import broker_settings, mapping_line, start_daemon  # noqa: E402
from dravink_harness import Broker, DaemonRun, Subscriber  # noqa: E402

DEFAULT_KEYS = "mb_parallel=1 mb_merge_gap=8"
MERGE_GAP = 8  # the reckoning of the fewest requests: runs within 8 unused registers
MERGE_MAX = 125
# The keys-off figures the issue reports, which the keys-off column should
# reproduce within a few percent.
ISSUE_FIGURES = {"line1": 39.4, "silent": 27.0, "units4": 39.5, "line1 tcp": 0.4,
                 "silent tcp": 0.2, "gateway": "0 in 20 s", "late": "0 in 30 s"}
SERIAL_PORT = "Expansion Port1"  # /dev/ttyS0 in the daemon's namespace


# --- what a case is made of ------------------------------------------------

@dataclass
class Entry:
    topic: str
    name: str
    fc: int
    address: int  # 1-based, as in the mapping file
    poll: int = 1000
    unit: int = 1
    length: int = 1


@dataclass
class Device:
    """One line-model slave and the mapping entries on it."""
    kind: str  # "rtu" or "tcp"
    units: list  # line_slave --unit texts
    entries: list
    round_trip_ms: float = 0.0
    port: int = 0  # set when the slave runs
    path: str = ""

    def slave_args(self, args):
        more = [a for u in self.units for a in ("--unit", u)]
        if args.fifo:
            more += ["--fifo", str(args.fifo)]
        if self.kind == "rtu":
            return ["--rtu", "--baud", str(args.baud), "--format", args.format,
                    "--turnaround-ms", str(args.turnaround_ms), *more]
        return ["--tcp", "--round-trip-ms", str(self.round_trip_ms), *more]

    def mapping(self):
        lines = []
        for e in self.entries:
            where = (dict(port=None, host=SERIAL_PORT, framing="RTU") if self.kind == "rtu"
                     else dict(port=self.port))
            lines.append(mapping_line(e.topic, e.name, fc=e.fc, address=e.address,
                                      length=str(e.length), poll=e.poll, unit=e.unit,
                                      on_change="no", **where))
        return lines


def asked(devices):
    """Values per second the read entries ask for, per topic."""
    rates = {}
    for e in (e for d in devices for e in d.entries if e.fc in (1, 2, 3, 4)):
        rates[e.topic] = rates.get(e.topic, 0.0) + 1000.0 / e.poll
    return rates


# --- the line's arithmetic -------------------------------------------------

def fewest_reads(entries, gap=MERGE_GAP, most=MERGE_MAX):
    """The reads of one cycle when the entries of one unit and function code
    whose registers lie within `gap` unused registers of each other share a
    read of at most `most` registers: a list of (unit, fc, first, quantity)."""
    reads = []
    keyed = {}
    for e in entries:
        if e.fc in (3, 4):
            keyed.setdefault((e.unit, e.fc), []).append((e.address, e.address + e.length - 1))
    for (unit, fc), spans in sorted(keyed.items()):
        spans.sort()
        first, last = spans[0]
        for a, b in spans[1:]:
            if a - last - 1 <= gap and max(b, last) - first + 1 <= most:
                last = max(last, b)
            else:
                reads.append((unit, fc, first, last - first + 1))
                first, last = a, b
        reads.append((unit, fc, first, last - first + 1))
    return reads


class LineCost:
    """What one RTU transaction costs on the modelled line, asked of
    line_slave --cost, which paces the line by the same arithmetic."""

    def __init__(self, slave_bin, args):
        self.slave_bin = slave_bin
        self.args = args
        self.known = {}

    def of(self, fc, quantity):
        if (fc, quantity) not in self.known:
            out = subprocess.run([str(self.slave_bin), "--cost", "--baud", str(self.args.baud),
                                  "--format", self.args.format, "--turnaround-ms",
                                  str(self.args.turnaround_ms), "--read", f"{fc}:{quantity}"],
                                 check=True, capture_output=True, text=True).stdout
            self.known[(fc, quantity)] = json.loads(out)
        return self.known[(fc, quantity)]

    def capacity(self, entries):
        """(values per second the line carries with the fewest reads, how it was reckoned)."""
        reads = fewest_reads(entries)
        if not reads:
            return math.inf, "no reads"
        total_us = sum(self.of(fc, q)["transaction_us"] for _, fc, _, q in reads)
        values = sum(1 for e in entries if e.fc in (3, 4))
        shapes = {}
        for _, fc, _, q in reads:
            shapes[(fc, q)] = shapes.get((fc, q), 0) + 1
        c = self.of(*next(iter(shapes)))
        parts = []
        for (fc, q), n in sorted(shapes.items(), key=lambda s: -s[1]):
            cost = self.of(fc, q)
            parts.append(f"{n} x fc{fc}/{q} reg ({cost['request_chars']}+{cost['answer_chars']}"
                         f" chars + 2 x 3.5 = {cost['transaction_us'] / 1000:.3f} ms)")
        how = (f"{len(reads)} reads a cycle: {', '.join(parts)}; one character = "
               f"{c['bits_per_char']} bits = {c['char_us']:.1f} us, silence {c['silence_us']:.1f}"
               f" us, turnaround {c['turnaround_us'] / 1000:g} ms; {values} values per "
               f"{total_us / 1000:.1f} ms")
        return values / (total_us / 1e6), how


# --- the peers -------------------------------------------------------------

class LineSlave:
    """A line_slave process; READY names its pty or port."""

    def __init__(self, slave_bin, device, args):
        argv = [str(slave_bin), *device.slave_args(args)]
        self.proc, where = slave_process.start(argv, f"line_slave {device.kind}")
        if device.kind == "rtu":
            device.path = where
        else:
            device.port = int(where)

    def reset(self):
        line = slave_process.ask(self.proc, "reset")
        if not line or line.strip() != "RESET":
            raise RuntimeError(f"line_slave did not reset: {line!r}")

    def stats(self):
        line = slave_process.ask(self.proc, "stats", timeout=30)
        if not line:
            raise RuntimeError("line_slave gave no counts")
        return json.loads(line)

    def stop(self):
        slave_process.stop(self.proc)


class Counter(Subscriber):
    """The harness's subscriber on '#', counting the messages of every topic
    in place of keeping them (a case publishes thousands a second)."""

    def __init__(self, port):
        self.counts = {}
        super().__init__(port, topics=("#",), qos=0)

    def _on_message(self, client, userdata, msg):
        with self._lock:
            self.counts[msg.topic] = self.counts.get(msg.topic, 0) + 1

    def snapshot(self):
        with self._lock:
            return dict(self.counts)


class Writer(threading.Thread):
    """Sends JSON write requests at random moments (50 to 250 ms apart) until
    stopped; sent[value] is the monotonic time just before each publish."""

    def __init__(self, port, topic, name):
        super().__init__(daemon=True)
        import paho.mqtt.client as mqtt

        self.topic, self.name = topic, name
        self.sent = {}
        self.halt = threading.Event()
        self.client = mqtt.Client()
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def run(self):
        rng = random.Random(20260104)
        value = 0
        while not self.halt.wait(rng.uniform(0.05, 0.25)):
            value += 1
            payload = json.dumps({"name": self.name, "value": value})
            self.sent[value] = time.monotonic()
            self.client.publish(self.topic, payload, qos=0)

    def stop(self):
        self.halt.set()
        self.join()
        self.client.loop_stop()
        self.client.disconnect()


def cpu_seconds(pid):
    """utime + stime of a process, from /proc."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def parse_keys(text):
    keys = {}
    for item in text.replace(",", " ").split():
        k, _, v = item.partition("=")
        keys[k] = v
    return keys


# --- one run of one case with one key set ----------------------------------

@dataclass
class Measure:
    keys: str
    asked: dict = field(default_factory=dict)  # topic -> values/s the entries ask for
    rates: dict = field(default_factory=dict)  # topic -> values/s over the window
    seconds: float = 0.0
    cpu: float = 0.0  # daemon CPU seconds over the window
    messages: int = 0
    slaves: list = field(default_factory=list)  # line_slave counts, in device order
    latencies: list = field(default_factory=list)  # ms
    writes_sent: int = 0
    notes: list = field(default_factory=list)


def run_column(case, keys, args, slave_bin, workdir):
    devices = case.devices(args)
    m = Measure(keys, asked(devices))
    broker = Broker(workdir / "broker").start()
    slaves, counts, writer, run = [], None, None, None
    try:
        for d in devices:
            slaves.append(LineSlave(slave_bin, d, args))
        csv = [line for d in devices for line in d.mapping()]
        rtu = next((d for d in devices if d.kind == "rtu"), None)
        settings = broker_settings(broker, mb_startup_delay=0, log=1 if args.log else 0,
                                   ser_port1_baudrate=args.baud,
                                   ser_port1_databits=args.format[0],
                                   ser_port1_parity=args.format[1],
                                   ser_port1_stopbits=args.format[2])
        if args.timeout_ms:
            settings["mb_timeout"] = args.timeout_ms
        settings.update(parse_keys(keys))
        counts = Counter(broker.port)
        run = DaemonRun(workdir / "case", serial=rtu.path if rtu else None)
        start_daemon(run, settings, csv)
        pid = run.proc.pid
        time.sleep(args.warmup)
        if not run.running():
            raise RuntimeError(f"the daemon stopped:\n{run.stderr_text()[-2000:]}")
        for s in slaves:
            s.reset()
        before, cpu0, t0 = counts.snapshot(), cpu_seconds(pid), time.monotonic()
        if case.write_topic:
            writer = Writer(broker.port, *case.write_topic)
            writer.start()
        time.sleep(args.window)
        after, cpu1, t1 = counts.snapshot(), cpu_seconds(pid), time.monotonic()
        if writer:
            writer.stop()
            time.sleep(0.5)  # the last writes reach the slave
        m.slaves = [s.stats() for s in slaves]
        m.seconds = t1 - t0
        m.cpu = cpu1 - cpu0
        for topic in set(before) | set(after):
            n = after.get(topic, 0) - before.get(topic, 0)
            m.rates[topic] = n / m.seconds
            m.messages += n
        if writer:
            m.writes_sent = len(writer.sent)
            for stats in m.slaves:
                for w in stats["writes"]:
                    if w["fc"] == 6 and w["value"] in writer.sent:
                        m.latencies.append((w["mono_ns"] / 1e9 - writer.sent[w["value"]]) * 1e3)
        if not run.running():
            m.notes.append("the daemon stopped during the window")
        if args.log:
            log = run.log_text()
            for what in ("re-connecting", "unknown key", "exception", "timed out"):
                n = sum(1 for line in log.splitlines() if what in line)
                if n:
                    m.notes.append(f"log: {n} lines with '{what}'")
        else:
            unknown = [line for line in run.stderr_text().splitlines() if "unknown key" in line]
            m.notes += [f"daemon: {line.split('] ', 1)[-1]}" for line in unknown[:4]]
    finally:
        if writer and writer.is_alive():
            writer.stop()
        if run:
            run.stop()
        if counts:
            counts.close()
        for s in slaves:
            s.stop()
        broker.stop()
    return m


def run_case(case, args, slave_bin):
    columns = ["", *args.keys]
    results = [None] * len(columns)
    errors = []
    with tempfile.TemporaryDirectory(prefix=f"line-bench-{case.name}-") as tmp:
        def one(i):
            try:
                results[i] = run_column(case, columns[i], args, slave_bin, Path(tmp) / f"c{i}")
            except Exception as e:  # reported with the case, the other columns go on
                errors.append(f"{columns[i] or 'keys off'}: {e}")
        if args.sequential:
            for i in range(len(columns)):
                one(i)
        else:
            threads = [threading.Thread(target=one, args=(i,)) for i in range(len(columns))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
    return results, errors


# --- the cases -------------------------------------------------------------

def line_entries(unit=1, topic="line/u1", count=100, poll=1000):
    return [Entry(topic, f"r{a}", 3, a, poll, unit) for a in range(1, count + 1)]


def beside_device():
    return Device("tcp", ["1"], [Entry("tcp/beside", "t", 3, 1, 100)])


def pct(x):
    return f"{100 * x:.1f} %"


def quantile(values, q):
    if not values:
        return math.nan
    s = sorted(values)
    return s[min(len(s) - 1, max(0, math.ceil(q * len(s)) - 1))]


class Report:
    """Rows of one case's table and the verdicts of its goals."""

    def __init__(self, case, columns):
        self.case = case
        self.columns = columns
        self.rows = []
        self.verdicts = []  # (goal text, column, PASS/FAIL, figure text)
        self.how = None  # how the line's capacity was reckoned, if it was

    def row(self, label, cells):
        self.rows.append((label, [c if isinstance(c, str) else f"{c:.1f}" for c in cells]))

    def goal(self, text, column, ok, figure):
        self.verdicts.append((text, column, "PASS" if ok else "FAIL", figure))

    def print(self):
        heads = ["keys off" if not c else c for c in self.columns]
        width = max(12, *(len(h) for h in heads))
        label_w = max(34, *(len(r[0]) for r in self.rows)) if self.rows else 34
        print(f"\n== {self.case.name}: {self.case.title}")
        print(" " * label_w + "".join(f" {h:>{width}}" for h in heads))
        for label, cells in self.rows:
            print(f"{label:<{label_w}}" + "".join(f" {c:>{width}}" for c in cells))


def of_topic(table, topic):
    """A per-topic figure; "line" sums the topics of every unit of the line."""
    if topic == "line":
        return sum(v for t, v in table.items() if t.startswith("line/"))
    return table.get(topic, 0.0)


def rate_rows(rep, ms, topic, issue=None):
    """Asked and published values/s of a topic; issue: the keys-off figure
    the issue reports, a rate or a text such as "0 in 20 s"."""
    asks = of_topic(ms[0].asked, topic)
    got = [of_topic(m.rates, topic) for m in ms]
    rep.row(f"  {topic}: asked values/s", [asks] * len(ms))
    rep.row(f"  {topic}: published values/s", got)
    rep.row(f"  {topic}: published / asked", [pct(g / asks) for g in got])
    if isinstance(issue, float):
        rep.row(f"  {topic}: keys off vs issue ({issue}/s)",
                [f"{got[0]:.2f}, {100 * (got[0] / issue - 1):+.1f} %"] + [""] * (len(ms) - 1))
    elif issue:
        rep.row(f"  {topic}: keys off vs issue ({issue})",
                [f"{got[0] * ms[0].seconds:.0f} in {ms[0].seconds:.0f} s"] + [""] * (len(ms) - 1))
    return asks, got


def line_rows(rep, ms, topic, entries, cost, issue=None):
    """rate_rows plus what the line carries with the fewest reads of entries;
    returns (published, the reference min(asked, line))."""
    asks, got = rate_rows(rep, ms, topic, issue)
    capacity, rep.how = cost.capacity(entries)
    ref = min(asks, capacity)
    rep.row(f"  {topic}: line carries (fewest reads)", [capacity] * len(ms))
    rep.row(f"  {topic}: published / min(asked, line)", [pct(g / ref) for g in got])
    return got, ref


def rate_goal(rep, ms, text, topic, share):
    """A goal of published >= share x asked on topic, for every column."""
    asks = of_topic(ms[0].asked, topic)
    for m in ms:
        g = of_topic(m.rates, topic)
        rep.goal(text, m.keys, g >= share * asks, f"{g:.2f}/s of {asks:g}/s = {pct(g / asks)}")


def requests_row(rep, ms, label, unit=None):
    """Requests per second a device saw (of one unit, when given)."""
    cells = []
    for m in ms:
        s = m.slaves[-1] if unit is None else next(x for x in m.slaves if str(unit) in x["units"])
        n = (s["frames"] if s["mode"] == "rtu" else s["requests"]) if unit is None else \
            sum(s["units"][str(unit)]["requests"].values())
        cells.append(f"{n / s['elapsed_s']:.2f}")
    rep.row(f"  {label}", cells)


def rtu_rows(rep, ms):
    """What the line model saw: requests, busy time, the idle time the
    daemon left between them, and how late the model wrote its bytes."""
    rate, busy, idle, late = [], [], [], []
    for m in ms:
        s = next((x for x in m.slaves if x["mode"] == "rtu"), None)
        if not s:
            return
        frames = s["frames"]
        rate.append(f"{frames / s['elapsed_s']:.1f}")
        busy.append(pct(s["line_busy_fraction"]))
        idle_ms = (s["elapsed_s"] - s["line_busy_s"]) * 1000
        idle.append(f"{idle_ms / frames:.2f} ms" if frames else "-")
        late.append(f"{s['late_bytes']}/{s['bytes_out']}, max {s['max_lateness_us'] / 1000:.1f}"
                    f" ms")
    rep.row("  line: requests/s", rate)
    rep.row("  line: busy", busy)
    rep.row("  line: idle per request", idle)
    rep.row("  line model: bytes > 0.1 ms late", late)


class Case:
    write_topic = None

    def __init__(self, name, title):
        self.name, self.title = name, title


class LineOne(Case):
    def __init__(self):
        super().__init__("line1", "100 one-register entries on unit 1 at 9600 8N1, every "
                                  "1000 ms, and a TCP device beside the line (1 entry, 100 ms)")

    def devices(self, args):
        return [Device("rtu", ["1"], line_entries()), beside_device()]

    def evaluate(self, ms, args, cost, done):
        rep = Report(self, [m.keys for m in ms])
        got, ref = line_rows(rep, ms, "line/u1", line_entries(), cost, ISSUE_FIGURES["line1"])
        rate_rows(rep, ms, "tcp/beside", ISSUE_FIGURES["line1 tcp"])
        rtu_rows(rep, ms)
        for m, g in zip(ms, got):
            rep.goal("line1: published >= 0.95 of min(asked, line)", m.keys, g >= 0.95 * ref,
                     f"{g:.1f}/s of {ref:.1f}/s = {pct(g / ref)}")
        rate_goal(rep, ms, "TCP beside the busy line >= 0.95 of asked", "tcp/beside", 0.95)
        done["line1"] = got
        return rep


class Silent(Case):
    def __init__(self):
        super().__init__("silent", "line1 plus 5 entries on unit 2, which never answers; the "
                                   "TCP device beside it")

    def devices(self, args):
        silent = line_entries(unit=2, topic="line/u2", count=5)
        return [Device("rtu", ["1", "2:silent"], line_entries() + silent), beside_device()]

    def evaluate(self, ms, args, cost, done):
        rep = Report(self, [m.keys for m in ms])
        got, _ = line_rows(rep, ms, "line/u1", line_entries(), cost, ISSUE_FIGURES["silent"])
        base = done.get("line1")
        if base:
            rep.row("  line/u1: published / case line1", [pct(g / b) for g, b in zip(got, base)])
        rate_rows(rep, ms, "tcp/beside", ISSUE_FIGURES["silent tcp"])
        rtu_rows(rep, ms)
        requests_row(rep, ms, "line: requests/s to the silent unit", unit=2)
        for i, (m, g) in enumerate(zip(ms, got)):
            if base:
                rep.goal("silent unit: >= 0.9 of the case without it", m.keys, g >= 0.9 * base[i],
                         f"{g:.1f}/s of {base[i]:.1f}/s = {pct(g / base[i])}")
            else:
                rep.goal("silent unit: >= 0.9 of the case without it", m.keys, False,
                         "case line1 not run")
        rate_goal(rep, ms, "TCP beside the line with the silent unit >= 0.95 of asked",
                  "tcp/beside", 0.95)
        return rep


def four_units():
    entries = []
    for unit in range(1, 5):
        for start, n in ((1, 10), (21, 10), (41, 5)):
            entries += [Entry(f"line/u{unit}", f"r{a}", 3, a, 1000, unit)
                        for a in range(start, start + n)]
    return entries


class FourUnits(Case):
    def __init__(self):
        super().__init__("units4", "100 entries over 4 units, runs of 10 registers with gaps of "
                                   "10, every 1000 ms, at 9600 8N1")

    def devices(self, args):
        return [Device("rtu", ["1", "2", "3", "4"], four_units())]

    def evaluate(self, ms, args, cost, done):
        rep = Report(self, [m.keys for m in ms])
        got, ref = line_rows(rep, ms, "line", four_units(), cost, ISSUE_FIGURES["units4"])
        rtu_rows(rep, ms)
        for m, g in zip(ms, got):
            rep.goal("units4: published >= 0.95 of min(asked, line)", m.keys, g >= 0.95 * ref,
                     f"{g:.1f}/s of {ref:.1f}/s = {pct(g / ref)}")
        return rep


class Cpu(Case):
    def __init__(self):
        super().__init__("cpu", "500 entries on one fast Modbus TCP device (round trip ~0): "
                                "the daemon's CPU per 1000 messages")

    def devices(self, args):
        return [Device("tcp", ["1"], [Entry("tcp/cpu", f"r{a}", 3, a, args.cpu_poll)
                                      for a in range(1, 501)])]

    def evaluate(self, ms, args, cost, done):
        rep = Report(self, [m.keys for m in ms])
        per = [1000 * m.cpu / m.messages * 1000 if m.messages else math.nan for m in ms]
        rate_rows(rep, ms, "tcp/cpu")
        rep.row("  daemon CPU, % of one core", [pct(m.cpu / m.seconds) for m in ms])
        rep.row("  daemon CPU ms per 1000 messages", [f"{p:.2f}" for p in per])
        requests_row(rep, ms, "requests/s at the device")
        rep.row("  CPU per message / keys off", [pct(p / per[0]) for p in per])
        for m, p in zip(ms[1:], per[1:]):
            rep.goal("CPU per 1000 messages merged <= 0.5 of unmerged", m.keys, p <= 0.5 * per[0],
                     f"{p:.2f} ms vs {per[0]:.2f} ms = {pct(p / per[0])}")
        return rep


class RoundTrip(Case):
    def __init__(self):
        super().__init__("rtt100", "50 entries on a Modbus TCP device behind a 100 ms round "
                                   "trip, every 1000 ms")

    def devices(self, args):
        return [Device("tcp", ["1"], [Entry("tcp/remote", f"r{a}", 3, a, 1000)
                                      for a in range(1, 51)], round_trip_ms=100)]

    def evaluate(self, ms, args, cost, done):
        rep = Report(self, [m.keys for m in ms])
        rate_rows(rep, ms, "tcp/remote")
        requests_row(rep, ms, "requests/s at the device")
        rep.row("  one read at a time carries (1 per round trip)", ["10.0"] * len(ms))
        rate_goal(rep, ms, "100 ms round trip: >= 0.95 of asked", "tcp/remote", 0.95)
        return rep


class WriteLatency(Case):
    write_topic = ("tcp/set", "w")

    def __init__(self):
        super().__init__("write", "write requests to a TCP device beside the busy 9600-baud line "
                                  "(100 entries): MQTT publish to the write at the slave")

    def devices(self, args):
        tcp = Device("tcp", ["1"], [Entry("tcp/beside", "t", 3, 1, 100),
                                    Entry("tcp/set", "w", 6, 1000)],
                     round_trip_ms=args.write_rtt)
        return [Device("rtu", ["1"], line_entries()), tcp]

    def evaluate(self, ms, args, cost, done):
        rep = Report(self, [m.keys for m in ms])
        bound = args.write_rtt + 5
        rep.row("  writes sent / reached the slave",
                [f"{m.writes_sent}/{len(m.latencies)}" for m in ms])
        for label, q in (("p50", 0.5), ("p99", 0.99), ("max", 1.0)):
            rep.row(f"  write latency {label}, ms", [f"{quantile(m.latencies, q):.2f}"
                                                     for m in ms])
        rep.row("  bound: round trip + 5 ms", [f"{bound:.1f}"] * len(ms))
        rep.row("  writes over the bound", [f"{sum(1 for x in m.latencies if x > bound)}"
                                           for m in ms])
        rep.row("  line/u1: published values/s", [m.rates.get("line/u1", 0.0) for m in ms])
        rep.row("  tcp/beside: published values/s", [m.rates.get("tcp/beside", 0.0) for m in ms])
        for m in ms:
            p99 = quantile(m.latencies, 0.99)
            lost = m.writes_sent - len(m.latencies)
            rep.goal("write p99 <= round trip + 5 ms", m.keys, p99 <= bound and lost == 0,
                     f"p99 {p99:.2f} ms, bound {bound:.1f} ms, {lost} lost")
        return rep


class Gateway(Case):
    def __init__(self):
        super().__init__("gateway", "a Modbus TCP gateway whose unit 2 never answers, listed "
                                    "before two healthy unit-1 entries, every 1000 ms")

    def devices(self, args):
        return [Device("tcp", ["1", "2:silent"],
                       [Entry("tcp/silent", "s", 3, 1, 1000, unit=2),
                        Entry("tcp/healthy", "a", 3, 1, 1000),
                        Entry("tcp/healthy", "b", 3, 2, 1000)],
                       round_trip_ms=args.gateway_rtt)]

    def evaluate(self, ms, args, cost, done):
        rep = Report(self, [m.keys for m in ms])
        rate_rows(rep, ms, "tcp/healthy", ISSUE_FIGURES["gateway"])
        requests_row(rep, ms, "requests/s to the silent unit", unit=2)
        rate_goal(rep, ms, "gateway: healthy units at their rate (>= 0.95 of asked)",
                  "tcp/healthy", 0.95)
        return rep


class LateUnit(Case):
    def __init__(self):
        super().__init__("late", "unit 3 always answers after the daemon's time-out (--late-ms), "
                                 "listed before entry B of unit 1 on the same 9600-baud line")

    def devices(self, args):
        return [Device("rtu", ["1", f"3:late:{args.late_ms:g}"],
                       [Entry("line/late", "a", 3, 1, 1000, unit=3),
                        Entry("line/b", "b", 3, 2, 1000)])]

    def evaluate(self, ms, args, cost, done):
        rep = Report(self, [m.keys for m in ms])
        _, got = rate_rows(rep, ms, "line/b", ISSUE_FIGURES["late"])
        rtu_rows(rep, ms)
        for m, g in zip(ms, got):
            rep.goal("late unit: B not starved (published at all)", m.keys, g > 0,
                     f"{g:.2f}/s of 1/s")
        return rep


def model_check(args, slave_bin, cost):
    """The line model alone: a master writing each request as soon as the
    previous answer is in, against the arithmetic."""
    print("\n== model: the RTU line model against its arithmetic (no daemon)")
    dev = Device("rtu", ["1"], [])
    slave = LineSlave(slave_bin, dev, args)
    fd = os.open(dev.path, os.O_RDWR | os.O_NOCTTY)
    ok = True
    try:
        tty.setraw(fd)
        for quantity in (1, 10, 100):
            req = bytes([1, 3, 0, 0, 0, quantity])
            crc = 0xFFFF
            for b in req:
                crc ^= b
                for _ in range(8):
                    crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
            req += bytes([crc & 0xFF, crc >> 8])
            want = 5 + 2 * quantity
            n, t0 = 0, None
            end = time.monotonic() + args.model_seconds
            while time.monotonic() < end or n < 5:
                os.write(fd, req)
                got = 0
                while got < want:
                    if not select.select([fd], [], [], 2)[0]:
                        raise RuntimeError("the line model did not answer")
                    got += len(os.read(fd, 512))
                if t0 is None:
                    t0 = time.monotonic()  # from the end of the first answer
                else:
                    n += 1
            measured = (time.monotonic() - t0) / n * 1000
            expected = cost.of(3, quantity)["transaction_us"] / 1000
            dev_pct = 100 * (measured / expected - 1)
            ok = ok and abs(dev_pct) <= 1
            print(f"  fc3 x {quantity:3d} reg: {n:4d} transactions back to back, "
                  f"{measured:8.3f} ms each; arithmetic {expected:8.3f} ms ({dev_pct:+.2f} %)")
        stats = slave.stats()
        print(f"  latest answer byte {stats['max_lateness_us']:.0f} us after its time, "
              f"{stats['late_bytes']} bytes more than 100 us late of {stats['bytes_out']}")
    finally:
        os.close(fd)
        slave.stop()
    return ok


CASES = {c.name: c for c in (LineOne(), Silent(), FourUnits(), Cpu(), RoundTrip(),
                             WriteLatency(), Gateway(), LateUnit())}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir", nargs="?",
                        default=os.environ.get("DRAVINK_BUILD_DIR", str(REPO / "build")),
                        help="build folder holding bin/dravink")
    parser.add_argument("--slave", help="line_slave to use (default: BUILD_DIR/bench/line/"
                                        "line_slave, else this checkout's build)")
    parser.add_argument("--case", action="append", choices=["model", *CASES],
                        help="run only this case (repeatable)")
    parser.add_argument("--keys", action="append",
                        help=f"a set of INI keys for a column beside keys-off, e.g. "
                             f"'mb_parallel=1' (repeatable; default '{DEFAULT_KEYS}')")
    parser.add_argument("--window", type=float, default=20, help="measuring window, s")
    parser.add_argument("--warmup", type=float, default=5, help="warm-up before it, s")
    parser.add_argument("--sequential", action="store_true",
                        help="run the columns one after the other, not side by side")
    parser.add_argument("--log", action="store_true", help="run the daemon with log=1")
    parser.add_argument("--fifo", type=int, default=10,
                        help="real-time priority of the line model (SCHED_FIFO), 0 for none")
    parser.add_argument("--timeout-ms", type=int, help="mb_timeout (daemon default 1000)")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--format", default="8N1")
    parser.add_argument("--turnaround-ms", type=float, default=2.0)
    parser.add_argument("--cpu-poll", type=int, default=100,
                        help="poll interval of the 500 entries of case cpu, ms")
    parser.add_argument("--write-rtt", type=float, default=10.0,
                        help="round trip of the written TCP device of case write, ms")
    parser.add_argument("--late-ms", type=int, default=1200,
                        help="how late unit 3 of case late answers, ms")
    parser.add_argument("--gateway-rtt", type=float, default=5.0,
                        help="round trip of the gateway of case gateway, ms")
    parser.add_argument("--model-seconds", type=float, default=2.0,
                        help="how long case model times each transaction size")
    args = parser.parse_args()
    args.keys = args.keys or [DEFAULT_KEYS]
    build = Path(args.build_dir).resolve()
    os.environ["DRAVINK_BUILD_DIR"] = str(build)
    if not (build / "bin" / "dravink").exists():
        raise SystemExit(f"no daemon at {build / 'bin' / 'dravink'}")
    slave_bin = Path(args.slave) if args.slave else build / "bench" / "line" / "line_slave"
    if not slave_bin.exists():
        slave_bin = REPO / "build" / "bench" / "line" / "line_slave"
    if not slave_bin.exists():
        raise SystemExit("no line_slave: build it (cmake --build build --target line_slave)")
    if os.geteuid() != 0:
        raise SystemExit("run as root: the daemon's namespaces need it")

    cost = LineCost(slave_bin, args)
    names = args.case or ["model", *CASES]
    print(f"daemon {build / 'bin' / 'dravink'}; line {args.baud} {args.format}, turnaround "
          f"{args.turnaround_ms:g} ms; window {args.window:g} s after {args.warmup:g} s; "
          f"columns: keys off | {' | '.join(args.keys)}"
          f"{' (one after the other)' if args.sequential else ' (side by side)'}")
    verdicts, done = [], {}
    if "model" in names:
        ok = model_check(args, slave_bin, cost)
        verdicts.append(("line model within 1 % of its arithmetic", None,
                         "PASS" if ok else "FAIL", "see case model"))
    for name in (n for n in CASES if n in names):
        case = CASES[name]
        started = time.monotonic()
        ms, errors = run_case(case, args, slave_bin)
        if errors or any(m is None for m in ms):
            print(f"\n== {name}: not measured: {'; '.join(errors)}")
            verdicts.append((f"{name}: measured", None, "FAIL", "; ".join(errors)))
            continue
        rep = case.evaluate(ms, args, cost, done)
        rep.print()
        if rep.how:
            print(f"  line reckoning: {rep.how}")
        for m in ms:
            for note in m.notes:
                print(f"  [{m.keys or 'keys off'}] {note}")
        print(f"  ({time.monotonic() - started:.0f} s)")
        verdicts += rep.verdicts
    print("\n== summary (the goals are those of the keys-on columns; keys off shows today)")
    for text, column, verdict, figure in verdicts:
        where = "" if column is None else f" [{column or 'keys off'}]"
        print(f"{verdict:4}  {text}{where}: {figure}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
