"""A broker outage of a minute at 250 QoS 1 messages a second: the queue held
for the broker is bounded (mqtt_queue_max, default 10000), the daemon's
memory stays flat once it is full, the oldest messages are dropped first and
said once, and the newest are delivered, in order, after the reconnect."""

import time
from datetime import datetime
from pathlib import Path

from dravink_harness import Broker, Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, log_time, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave

ENTRIES = 5
POLL_MS = 20  # 5 entries every 20 ms: 250 messages a second
OUTAGE_S = 60
QUEUE_MAX = 10000
WINDOW = 100  # unacknowledged messages the library may hold besides the queue


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def poll_time(message):
    return datetime.strptime(message["time"], "%Y-%m-%d %H:%M:%S.%f").timestamp()


def test_outage_holds_a_bounded_queue_and_delivers_the_newest(ns, tmp_path):
    # The subscriber must not lose what the burst brings: no per-client limit.
    broker = Broker(tmp_path / "broker", options=["max_queued_messages 0"]).start()
    topics = [f"o/{i}" for i in range(ENTRIES)]
    try:
        with EngineSlave() as slave:
            csv = [mapping_line(t, f"v{i}", slave.port, 3, i + 1, poll=POLL_MS)
                   for i, t in enumerate(topics)]
            sub = Subscriber(broker.port, topics=("o/#",))
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mqtt_qos=1), csv)
            assert wait_until(lambda: len(values(sub, "o/0")) >= 50, 20)
            sub.close()

            broker.stop()
            gone = log_time(ns.wait_for_log(r"\[mqtt\] disconnected\. \(1\)")[0])
            pid = ns.proc.pid
            down = time.monotonic()
            samples = []  # (seconds into the outage, RSS in KiB)
            while time.monotonic() - down < OUTAGE_S:
                samples.append((time.monotonic() - down, rss_kib(pid)))
                time.sleep(1)
            print("RSS KiB during the outage:", [rss for _, rss in samples])

            # Back right after a failed attempt, so the subscriber is there
            # before the daemon's next attempt, 10 s later.
            tries = len(log_lines(ns, r"\[mqtt\] loop, "))
            ns.wait_for_log(r"\[mqtt\] loop, ", count=tries + 1, timeout=15)
            broker.start()
            sub = Subscriber(broker.port, topics=("o/#",))
            try:
                back = log_time(
                    ns.wait_for_log(r"\[mqtt\] connected\. \(2\) \[0\]", timeout=15)[0])
                away = ns.wait_for_log(r"\[mqtt\] broker away: (\d+) queued messages dropped, "
                                       r"oldest first \(mqtt_queue_max=10000\)$", timeout=30)

                def held():  # read while the broker was away
                    return [m for t in topics for m in values(sub, t) if poll_time(m) < back]

                # The queue was full at the reconnect; while it is handed over,
                # new messages still push out a few of the oldest.
                assert wait_until(lambda: len(held()) >= QUEUE_MAX - 250, 30), len(held())
                time.sleep(scaled(1))
                delivered = held()
            finally:
                sub.close()
    finally:
        broker.stop()

    # Memory: the queue fills in about 40 s; from then on it stays flat.
    full = [rss for t, rss in samples if t >= 45]
    assert max(full) - min(full) < 1024, samples
    assert max(rss for _, rss in samples) - samples[0][1] < 12 * 1024, samples

    # The newest messages, no more than the queue and the library's window.
    assert QUEUE_MAX - 250 <= len(delivered) <= QUEUE_MAX + WINDOW
    # Messages handed to the library before it saw the broker go were still
    # unacknowledged and are sent again after the reconnect, as QoS 1 asks;
    # they are few and from the moment of the outage (a quarter of a second
    # allows for the disconnection being logged a little after or before).
    in_flight = [m for m in delivered if poll_time(m) < gone + 0.25]
    assert len(in_flight) <= WINDOW, len(in_flight)
    # The oldest of the queue were dropped: what the first seconds of the
    # outage brought is not among the rest (this holds at any polling rate
    # that fills the queue).
    oldest = min(poll_time(m) for m in delivered if poll_time(m) >= gone + 0.25)
    assert oldest > gone + 1, (oldest - gone, back - oldest, len(in_flight))
    for t in topics:  # in order, per topic
        times = [poll_time(m) for m in values(sub, t)]
        assert times == sorted(times), t
    # Dropped: what came during the outage beyond the queue, said once.
    assert len(away) == 1
    dropped = int(away[0].rsplit("broker away: ", 1)[1].split()[0])
    at_most = 250 * (back - gone) - QUEUE_MAX
    assert 0 < dropped <= at_most + 50, (dropped, at_most)
    # No message that was held was ever said not to be sent.
    assert "publisher send" not in ns.log_text()
