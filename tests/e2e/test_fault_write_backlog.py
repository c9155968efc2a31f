"""A backlog of writes to a slow device: polling of a healthy device on another
connection keeps its rate, the queue holds at most its bound (a write beyond is
refused with a log line) so memory stays flat under a flood of 50 000 writes,
and a write that waited longer than the configured maximum age is dropped.
Byte-level slaves (tests/support/fault_slave.py); the slow one answers every
write half a second late."""

import json
import re
import threading
import time
from pathlib import Path

from dravink_harness import Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from fault_slave import TcpFaultSlave

HELD = 7


def rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Flood:
    """Publishes count write requests for the entry, as fast as the broker takes them."""

    def __init__(self, port, topic, name, count, first=1):
        import paho.mqtt.client as mqtt

        self.client = mqtt.Client()
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        last = None
        for v in range(first, first + count):
            last = self.client.publish(topic, json.dumps({"name": name, "value": v}), qos=0)
        last.wait_for_publish(scaled(60))
        self.client.loop_stop()
        self.client.disconnect()


def rate(sub, topic, seconds):
    """Messages per second on topic over the next seconds."""
    before = len(values(sub, topic))
    time.sleep(scaled(seconds))  # the measurement window itself
    return (len(values(sub, topic)) - before) / scaled(seconds)


def test_backlog_neither_starves_polling_nor_grows_memory(ns, broker):
    with TcpFaultSlave() as healthy, TcpFaultSlave() as slow:
        healthy.set(0, HELD)
        slow.set(9, HELD + 1)
        slow.write_delay = 0.5
        csv = [mapping_line("h/v", "v", healthy.port, 3, 1, dtype="Integer", poll=200),
               mapping_line("s/w", "w", slow.port, 6, 1, dtype="Integer"),
               mapping_line("s/r", "r", slow.port, 3, 10, dtype="Integer", poll=1000)]
        sub = Subscriber(broker.port, topics=("h/#", "s/#"))
        try:
            run = start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
            assert wait_until(lambda: len(values(sub, "h/v")) >= 5, 15)
            ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\)")
            alone = rate(sub, "h/v", 4)
            assert alone > 3, alone

            # 2000 writes: the queue fills to its bound, the rest is refused.
            Flood(broker.port, "s/w", "w", 2000)
            refused = ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=1, fc=6, address=1, write "
                                      r"queue full \(1000 requests\), write refused$", timeout=20)
            assert refused
            slow_reads = len(values(sub, "s/r"))
            backlog = rate(sub, "h/v", 8)
            assert len(slow.writes()) < 1000  # the backlog lasted the whole window
            # The slow device's own reads are not shut out by its writes either.
            assert len(values(sub, "s/r")) - slow_reads >= 4
            print(f"healthy reads/s: alone {alone:.2f}, during the backlog {backlog:.2f}")
            assert 0.8 * alone <= backlog <= 1.2 * alone, (alone, backlog)

            # 50 000 more while the queue is full: memory stays where it is.
            pid = run.pid
            base = rss_kb(pid)
            samples = []
            done = threading.Event()

            def sample():
                while not done.is_set():
                    samples.append(rss_kb(pid))
                    time.sleep(0.1)

            sampler = threading.Thread(target=sample)
            sampler.start()
            try:
                Flood(broker.port, "s/w", "w", 50000, first=2001)
                ns.wait_for_log(r"\[mqtt\] recv: w=52000,", timeout=60)
                time.sleep(scaled(2))  # samples after the last message
            finally:
                done.set()
                sampler.join()
            growth_mb = (max(samples) - base) / 1024
            print(f"RSS across the 50 000-write flood: {base} kB before, at most "
                  f"{max(samples)} kB in {len(samples)} samples (+{growth_mb:.2f} MB)")
            assert growth_mb < 8, (base, max(samples), len(samples))
            assert run.running()

            # The writes the slow device got are the first ones, in order, none wrapped.
            got = [w[2][0] for w in slow.writes()]
            assert got == list(range(1, len(got) + 1)), got[:20]
            # Polling went on through the flood, and only held values were published.
            seen = len(values(sub, "h/v"))
            assert wait_until(lambda: len(values(sub, "h/v")) >= seen + 5, 10)
            assert {m["value"] for m in values(sub, "h/v")} == {HELD}
            assert {m["value"] for m in values(sub, "s/r")} == {HELD + 1}
        finally:
            sub.close()


def test_write_older_than_the_maximum_age_is_dropped(ns, broker):
    with TcpFaultSlave() as slow:
        # Each write takes 200 ms: the second goes out about 200 ms after it
        # arrived, the third would go out at about 400 ms. Both sides are 100 ms
        # from the limit, far more than the spread of the burst's arrivals.
        slow.write_delay = 0.2
        csv = [mapping_line("s/w", "w", slow.port, 6, 1, dtype="Integer", poll=1000)]
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_write_max_age=300), csv)
        ns.wait_for_log(r"127\.0\.0\.1:\d+ connected$")
        ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\)")
        Flood(broker.port, "s/w", "w", 20)
        ns.wait_for_log(r"\[mqtt\] recv: w=20,", timeout=10)
        dropped = r"\[modbus\] 127\.0\.0\.1: id=1, fc=6, address=1, write dropped after (\d+) ms " \
                  r"in the queue \(limit 300 ms\)$"

        # Writes of one age are dropped one after the other in a moment, and
        # their identical lines are folded into one that counts them, written
        # at the latest when the daemon stops.
        assert wait_until(lambda: log_lines(ns, dropped[:-1]), 15), slow.writes()
        ns.stop()
        assert len(slow.writes()) + ns.occurrences(dropped) == 20, \
            (slow.writes(), log_lines(ns, dropped[:-1]))
        written = [w[2][0] for w in slow.writes()]
        # The first writes went out within 300 ms of their arrival, in order;
        # the rest were dropped.
        assert 1 <= len(written) <= 3, written
        assert written == list(range(1, len(written) + 1))
        waited = [int(re.search(dropped[:-1], line).group(1))
                  for line in log_lines(ns, dropped[:-1])]
        assert all(w > 300 for w in waited), waited
