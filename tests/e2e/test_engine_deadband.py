"""Deadband and heartbeat end to end: a pymodbus slave, the broker and the
daemon. Registers that wander by one count around a value publish nothing
beyond their first message under a deadband of 2, whether published alone,
in a group or as an array; a step of 3 publishes once. A constant value with
a heartbeat of 2 s is published every 2 s (within one poll interval), and a
change still goes out at once."""

import time

import pytest

from dravink_harness import Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave


@pytest.fixture
def slave():
    with EngineSlave() as s:
        yield s


def message_time(message):
    """The poll time a message carries, as seconds since the epoch."""
    t = message["time"]
    return time.mktime(time.strptime(t[:19], "%Y-%m-%d %H:%M:%S")) + int(t[20:]) / 1000


def test_deadband_wander_publishes_nothing_and_a_step_of_three_once(ns, broker, slave):
    port = slave.port
    # Holding registers 0 to 5 (addresses 1 to 6): the single value, the
    # grouped one, three array elements, and last a plain on-change entry:
    # once it has published a value, the entries before it have read it.
    slave.set("hr", 0, 100, 100, 100, 200, 300, 100)
    csv = [
        mapping_line("d/single", "s", port, 3, 1, poll=100, on_change="yes", deadband=2),
        mapping_line("d/group", "g", port, 3, 2, poll=100, on_change="yes", group=1,
                     group_interval=1, deadband=2),
        mapping_line("d/array", "a", port, 3, 3, length="1#3", poll=100, on_change="yes",
                     deadband=2),
        mapping_line("d/plain", "p", port, 3, 6, poll=100, on_change="yes"),
    ]
    sub = Subscriber(broker.port, topics=("d/#",))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)

        def counts():
            return {t: len(values(sub, "d/" + t)) for t in ("single", "group", "array", "plain")}

        def settle(plain_value, plain_count):
            # The plain entry shows the value; one more read of every entry
            # after that makes sure the others have read it too.
            assert wait_until(lambda: len(values(sub, "d/plain")) >= plain_count, 10), counts()
            assert values(sub, "d/plain")[-1]["value"] == plain_value
            reads = slave.reads()
            assert wait_until(lambda: slave.reads() >= reads + 8, 10)

        assert wait_until(lambda: all(n >= 1 for n in counts().values()), 10), counts()
        settle(100, 1)
        plain = 1
        for step in (1, -1, 0, 1, -1, 1, 0, -1, 1):
            v = 100 + step
            slave.set("hr", 0, v, v, v, 200 - step, 300, v)
            if v != values(sub, "d/plain")[-1]["value"]:
                plain += 1
            settle(v, plain)
        # The plain entry saw every change; the deadband entries only the first.
        assert len(values(sub, "d/plain")) == plain >= 8
        assert [m["value"] for m in values(sub, "d/single")] == [100]
        assert [[o["value"] for o in arr] for arr in values(sub, "d/group")] == [[100]]
        assert [m["value"] for m in values(sub, "d/array")] == [[100, 200, 300]]

        # A step of 3 from the value published.
        slave.set("hr", 0, 103, 103, 103, 200, 300, 103)
        settle(103, plain + 1)
        assert wait_until(lambda: all(counts()[t] == 2 for t in ("single", "group", "array")),
                          10), counts()
        # It stays at one message each while the value holds.
        reads = slave.reads()
        assert wait_until(lambda: slave.reads() >= reads + 40, 15)
        assert [m["value"] for m in values(sub, "d/single")] == [100, 103]
        assert [[o["value"] for o in arr] for arr in values(sub, "d/group")] == [[100], [103]]
        assert [m["value"] for m in values(sub, "d/array")] == [[100, 200, 300], [103, 200, 300]]

        # The extended map file lists both columns, on every line.
        ex_map = ns.host_tmp("dravink/ex_dravink_map.txt").read_bytes()
        assert ex_map == b"s,,,,,,,,,,,2,0\r\ng,,,,,,,,,,,2,0\r\na,,,,,,,,,,,2,0\r\n" \
            b"p,,,,,,,,,,,0,0\r\n", ex_map
    finally:
        sub.close()


def test_heartbeat_every_two_seconds_and_a_change_at_once(ns, broker, slave):
    port = slave.port
    poll = 0.25
    slave.set("hr", 10, 7)
    csv = [mapping_line("h/beat", "b", port, 3, 11, poll=int(poll * 1000), on_change="yes",
                        heartbeat=2)]
    sub = Subscriber(broker.port, topics=("h/#",))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
        assert wait_until(lambda: len(values(sub, "h/beat")) >= 4, 15)
        beats = values(sub, "h/beat")
        assert all(m["value"] == 7 for m in beats)
        times = [message_time(m) for m in beats]
        gaps = [b - a for a, b in zip(times, times[1:])]
        # Read start to read start: 2 s at least, and never a poll interval
        # more (the time field is taken a moment after the read starts).
        assert all(2 - 0.05 <= g <= 2 + poll + scaled(0.1) for g in gaps), gaps

        # A change goes out at the next read, not at the next heartbeat.
        set_at = time.time()
        slave.set("hr", 10, 8)
        assert wait_until(lambda: any(m["value"] == 8 for m in values(sub, "h/beat")), 5)
        change = [m for m in values(sub, "h/beat") if m["value"] == 8][0]
        assert message_time(change) - set_at <= poll + scaled(0.3)
        # The heartbeat starts again from the change.
        assert wait_until(lambda: len([m for m in values(sub, "h/beat") if m["value"] == 8]) >= 2,
                          10)
        after = [m for m in values(sub, "h/beat") if m["value"] == 8]
        gap = message_time(after[1]) - message_time(after[0])
        assert 2 - 0.05 <= gap <= 2 + poll + scaled(0.1), gap
    finally:
        sub.close()
