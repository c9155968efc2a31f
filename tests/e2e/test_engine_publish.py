"""The poll cycle end to end: a pymodbus slave, the broker and the daemon.
Publishing on change versus on every read, the first read of 0, the device
summary, an entry whose unit address cannot be sent, and group messages."""

import json
import time

import pytest

from dravink_harness import Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave


@pytest.fixture
def slave():
    with EngineSlave() as s:
        yield s


def test_on_change_versus_every_read(ns, broker, slave):
    port = slave.port
    csv = [
        mapping_line("e/change", "c", port, 3, 1, dtype="Integer", poll=100, on_change="yes"),
        mapping_line("e/every", "v", port, 3, 2, dtype="Integer", poll=100, on_change="no"),
        mapping_line("e/coil", "k", port, 1, 1, dtype="Boolean", poll=100, on_change="yes"),
        mapping_line("e/unit300", "u", port, 3, 9, dtype="Integer", poll=100, unit=300),
    ]
    sub = Subscriber(broker.port, topics=("e/#",))
    try:
        run = start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
        assert wait_until(lambda: len(values(sub, "e/every")) >= 5, 10)
        # Both stay at 0 from their first read on: nothing on change.
        assert values(sub, "e/change") == []
        assert values(sub, "e/coil") == []
        assert all(m["value"] == 0 for m in values(sub, "e/every"))

        slave.set("hr", 0, 5)
        assert wait_until(lambda: values(sub, "e/change"), 10)
        seen = len(values(sub, "e/every"))
        assert wait_until(lambda: len(values(sub, "e/every")) >= seen + 5, 10)
        assert [m["value"] for m in values(sub, "e/change")] == [5]
        slave.set("hr", 0, 6)
        assert wait_until(lambda: len(values(sub, "e/change")) == 2, 10)
        assert [m["value"] for m in values(sub, "e/change")] == [5, 6]
        first = values(sub, "e/change")[0]
        assert list(first)[:4] == ["time", "topic", "name", "value"]
        assert (first["topic"], first["name"], first["port"], first["fc"], first["address"]) == \
            ("e/change", "c", port, 3, 1)

        assert log_lines(ns, r"\[modbus\] 127\.0\.0\.1: id=1, fc=3, address=1, data=0x0005->0x0005$")
        assert log_lines(ns, r"\[modbus\] 127\.0\.0\.1: id=1, fc=3, address=1, data=0x0006->0x0006$")
        # The unit address 300 does not fit a request: never read, said once.
        assert len(log_lines(ns, r"\[modbus\] 127\.0\.0\.1: id=300, fc=3, address=9, "
                             r"unit address above 255, entry skipped$")) == 1
        assert values(sub, "e/unit300") == []
        assert not log_lines(ns, r"id=300, fc=3, address=9, data")

        out = run.stdout_text()
        assert f"--------------------\nmodbus devices : 1\n127.0.0.1:{port}, id:1, " \
               f"timeout:1000\n--------------------\n" in out
    finally:
        sub.close()


def test_group_message_at_most_once_per_interval(ns, broker, slave):
    port = slave.port
    slave.set("hr", 0, 11, 22, 33)
    csv = [
        mapping_line("plant/g", "a", port, 3, 1, poll=200, group=3, group_interval=2),
        mapping_line("plant/g", "b", port, 3, 2, poll=200, group=3, group_interval=2),
        # Same group number, another topic: a message of its own.
        mapping_line("plant/h", "c", port, 3, 3, poll=200, group=3, group_interval=2),
    ]
    sub = Subscriber(broker.port, topics=("plant/#",))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
        assert wait_until(lambda: len(values(sub, "plant/g")) >= 3, 15)
        arrivals = []
        for arr in values(sub, "plant/g"):
            assert [(o["name"], o["value"]) for o in arr] == [("a", 11), ("b", 22)]
            arrivals.append(min(o["time"] for o in arr))
        for arr in values(sub, "plant/h"):
            assert [(o["name"], o["value"]) for o in arr] == [("c", 33)]
        assert log_lines(ns, r"\[mqtt\] send\(plant/g\): group 3, 2 objects$")
        assert log_lines(ns, r"\[mqtt\] send\(plant/h\): group 3, 1 objects$")
        # Read every 200 ms, sent every 2 s.
        sends = [time.mktime(time.strptime(t[:19], "%Y-%m-%d %H:%M:%S")) + int(t[20:]) / 1000
                 for t in arrivals]
        gaps = [b - a for a, b in zip(sends, sends[1:])]
        assert gaps and all(g >= 1.5 for g in gaps), gaps
    finally:
        sub.close()


class TimedSubscriber(Subscriber):
    """A Subscriber that also notes when each message arrived (wall clock)."""

    def __init__(self, port, topics):
        self.arrived = []
        super().__init__(port, topics=topics)

    def _on_message(self, client, userdata, msg):
        at = time.time()
        with self._lock:
            self.arrived.append((msg.topic, json.loads(msg.payload), at))


def poll_time(message):
    """The message's time member (local time of the read) as seconds since the epoch."""
    stamp, millis = message["time"].split(".")
    return time.mktime(time.strptime(stamp, "%Y-%m-%d %H:%M:%S")) + int(millis) / 1000


def test_messages_leave_at_once_alone_and_in_bursts(ns, broker, slave):
    # 40 entries due together every 700 ms: each cycle is a burst of 40
    # messages from the poll thread after an idle network loop. Each message
    # reaches the subscriber within a fraction of a second of its read; one
    # whose wake-up was lost would wait for the network loop's own one-second
    # wait instead. And every read arrives, in order.
    port = slave.port
    csv = [mapping_line(f"b/{i}", f"n{i}", port, 3, i, poll=700) for i in range(1, 41)]
    sub = TimedSubscriber(broker.port, topics=("b/#",))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
        assert wait_until(lambda: len(sub.arrived) >= 40, scaled(10))
        settled = time.time() + scaled(1)  # reads before the connection wait for it
        assert wait_until(lambda: sum(1 for _, m, _ in sub.arrived if poll_time(m) > settled)
                          >= 8 * 40, scaled(30))
        arrived = [(t, m, at) for t, m, at in list(sub.arrived)]
    finally:
        sub.close()
    late = [(t, m["time"], round(at - poll_time(m), 3)) for t, m, at in arrived
            if poll_time(m) > settled and at - poll_time(m) > scaled(0.3)]
    assert not late
    reads = {f"b/{i}": [poll_time(m) for t, m, _ in arrived if t == f"b/{i}"] for i in range(1, 41)}
    assert all(times == sorted(times) for times in reads.values())
    counts = [len(times) for times in reads.values()]
    assert max(counts) - min(counts) <= 1
