#!/usr/bin/python3
"""What a poll worker per device costs: the daemon polls N Modbus TCP devices
(one entry each, every 100 ms, published on every read) once with one poll
thread and once with mb_parallel=1, and prints its threads, resident memory
(VmRSS, its anonymous part, the peak VmHWM) and CPU per 1000 messages for
each, with the difference per device.

  workers.py BUILD_DIR [--devices 20] [--seconds 10]

The devices are one small asyncio Modbus TCP slave in this process, listening
on N loopback ports (every holding register holds its address). Run as root:
the daemon runs in a namespace of tests/support/dravink_harness.py.
"""
import argparse
import asyncio
import os
import struct
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))
from dravink_harness import Broker, DaemonRun, Subscriber, wait_until  # noqa: E402
from dravink_daemon import broker_settings, mapping_line, start_daemon  # noqa: E402


async def serve(reader, writer):
    try:
        while True:
            head = await reader.readexactly(7)
            tid, _, length, unit = struct.unpack(">HHHB", head)
            pdu = await reader.readexactly(length - 1)
            fc, address, count = struct.unpack(">BHH", pdu[:5])
            if fc in (3, 4):
                data = b"".join(struct.pack(">H", (address + i) & 0xFFFF) for i in range(count))
                answer = struct.pack(">BB", fc, len(data)) + data
            else:
                answer = struct.pack(">BB", fc | 0x80, 1)
            writer.write(struct.pack(">HHHB", tid, 0, len(answer) + 1, unit) + answer)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        writer.close()


class Slaves:
    """N listening ports on a thread of their own."""

    def __init__(self, count):
        self.ports = []
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()

        def run():
            asyncio.set_event_loop(self.loop)
            for _ in range(count):
                server = self.loop.run_until_complete(asyncio.start_server(serve, "127.0.0.1", 0))
                self.ports.append(server.sockets[0].getsockname()[1])
            ready.set()
            self.loop.run_forever()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        ready.wait()

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)


def status(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if value.split():
            fields[key] = value.split()[0]
    return fields


def cpu_s(pid):
    stat = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(stat[11]) + int(stat[12])) / os.sysconf("SC_CLK_TCK")


def measure(build, ports, broker, keys, seconds, work):
    os.environ["DRAVINK_BUILD_DIR"] = str(build)
    run = DaemonRun(work)
    csv = [mapping_line(f"w/{i}", "v", port, 3, i + 1, poll=100) for i, port in enumerate(ports)]
    sub = Subscriber(broker.port, topics=("w/#",))
    try:
        start_daemon(run, broker_settings(broker, mb_startup_delay=0, log=0, **keys), csv)
        if not wait_until(lambda: len(sub.snapshot()) >= len(ports), 30):
            raise SystemExit("no messages from every device\n" + run.stderr_text()[-2000:])
        time.sleep(2)
        pid = run.proc.pid
        start_cpu, start_count = cpu_s(pid), len(sub.snapshot())
        time.sleep(seconds)
        used, messages = cpu_s(pid) - start_cpu, len(sub.snapshot()) - start_count
        s = status(pid)
        return {"threads": int(s["Threads"]), "rss_kb": int(s["VmRSS"]),
                "anon_kb": int(s["RssAnon"]), "peak_kb": int(s["VmHWM"]),
                "cpu_per_1000": 1000 * used / max(messages, 1),
                "messages_per_s": messages / seconds}
    finally:
        sub.close()
        run.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--devices", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=10)
    a = parser.parse_args()
    slaves = Slaves(a.devices)
    work = Path(tempfile.mkdtemp(prefix="dravink-workers-"))
    try:
        with Broker(work / "broker") as broker:
            one = measure(a.build, slaves.ports, broker, {}, a.seconds, work / "one")
            each = measure(a.build, slaves.ports, broker, {"mb_parallel": 1}, a.seconds,
                           work / "each")
    finally:
        slaves.stop()
    print(f"{a.devices} Modbus TCP devices, one entry each every 100 ms, {a.seconds:.0f} s")
    print(f"{'figure':26} {'one thread':>11} {'a worker each':>14} {'per device':>11}")
    for key, label in (("threads", "threads"), ("rss_kb", "VmRSS kB"),
                       ("anon_kb", "RssAnon kB"), ("peak_kb", "VmHWM kB"),
                       ("cpu_per_1000", "CPU s per 1000 messages"),
                       ("messages_per_s", "messages per second")):
        per = (each[key] - one[key]) / a.devices
        print(f"{label:26} {one[key]:11.3f} {each[key]:14.3f} {per:11.3f}")


if __name__ == "__main__":
    main()
