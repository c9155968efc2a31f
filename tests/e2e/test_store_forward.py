"""Store-and-forward (buffer_messages, buffer_dir): a broker outage while 100
entries publish every 500 ms loses nothing, in memory and on disk, also when
the daemon is killed and restarted during the outage; a full buffer drops the
oldest and says how many; damaged segment files are skipped with a log line.

The outage lasts SANDF_GAP_S seconds (20 by default, so the file fits a CI
run; DRAVINK_SANDF_GAP_S=60 gives the minute-long run)."""

import json
import os
import signal
import stat
import struct
import time
import zlib
from datetime import datetime

from dravink_harness import Broker, Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, log_time, mapping_line, start_daemon
from pymodbus_engine_slave import EngineSlave

ENTRIES = 100
POLL_MS = 500
GAP_S = int(os.environ.get("DRAVINK_SANDF_GAP_S", "20"))
BUFFER_DIR = "/tmp/dravink/buffer"
# A poll interval missed: two messages of one entry further apart than this.
HOLE_S = 0.95


def poll_time(payload):
    return datetime.strptime(json.loads(payload)["time"], "%Y-%m-%d %H:%M:%S.%f").timestamp()


def topics():
    return [f"sf/{i}" for i in range(ENTRIES)]


def start(ns, broker, slave, **more):
    csv = [mapping_line(t, "v", slave.port, 3, i + 1, poll=POLL_MS) for i, t in enumerate(topics())]
    return start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mqtt_qos=1, **more), csv)


def received(*subs):
    """(topic, poll time) of every data message, in arrival order."""
    return [(m[0], poll_time(m[1])) for s in subs for m in s.snapshot() if m[0].startswith("sf/")]


def outage(ns, broker, seconds, sub, during=None):
    """Stops the broker for about `seconds` (during(t0) runs inside), then
    starts it just after a failed attempt of the daemon, so a subscriber is
    there before the next one. The subscriber sub, there until the broker
    went, is closed. Returns (the new subscriber, when the daemon saw the
    broker go, when it was back)."""
    broker.stop()
    sub.close()
    gone = log_time(ns.wait_for_log(r"\[mqtt\] disconnected\. \(1\)")[0])
    if during:
        during(gone)
    while time.time() < gone + seconds - 10:
        time.sleep(0.5)
    tries = len(log_lines(ns, r"\[mqtt\] loop, "))
    ns.wait_for_log(r"\[mqtt\] loop, ", count=tries + 1, timeout=scaled(15))
    broker.start()
    sub = Subscriber(broker.port, topics=("sf/#",))
    back = log_time(ns.wait_for_log(r"\[mqtt\] connected\. \(\d+\) \[0\]",
                                    count=len(log_lines(ns, r"\[mqtt\] connected\. \(\d+\) \[0\]")) + 1,
                                    timeout=scaled(15))[-1])
    return sub, gone, back


REPLAYED = r"\[mqtt\] buffer: (\d+) held messages sent in (\d+) ms"


def replays(ns):
    """How many replays the log shows so far. A slow daemon (a sanitizer
    build) can poll before its first connection and replay those few
    messages at the start too."""
    return len(log_lines(ns, REPLAYED))


def holes(times, allowed=()):
    """Places where an entry's sequence of poll times misses a poll, outside
    the allowed (from, to) spans."""
    out = []
    for a, b in zip(times, times[1:]):
        if b - a > HOLE_S and not any(lo <= a and b <= hi for lo, hi in allowed):
            out.append((a, b))
    return out


def check_nothing_lost(msgs, gone, allowed=()):
    by_topic = {}
    for topic, t in msgs:
        by_topic.setdefault(topic, []).append(t)
    assert sorted(by_topic) == sorted(topics())
    for topic, times in by_topic.items():
        # Every message of the outage exactly once: messages the library had
        # sent when the broker went may come again (QoS 1), nothing later.
        later = [t for t in times if t >= gone + 0.25]
        assert len(later) == len(set(later)), topic
        missing = holes(sorted(set(times)), allowed)
        assert not missing, (topic, missing)
    return by_topic


def check_held_in_order(msgs, gone, back):
    """The messages of the outage arrive in the order they were polled, each
    with its poll time: none is stamped at the moment it is sent. (Around
    both ends a quarter of a second is left out: the log line that gives the
    time is written a little after the session's state changed.)"""
    by_topic = {}
    for topic, t in msgs:
        if gone + 0.25 <= t < back - 0.25:
            by_topic.setdefault(topic, []).append(t)
    for topic, times in by_topic.items():
        assert times == sorted(times), topic
    return sum(len(v) for v in by_topic.values())


def test_an_outage_in_memory_loses_nothing_and_keeps_the_poll_times(ns, tmp_path):
    broker = Broker(tmp_path / "broker", options=["max_queued_messages 0"]).start()
    try:
        with EngineSlave() as slave:
            sub1 = Subscriber(broker.port, topics=("sf/#",))
            start(ns, broker, slave, buffer_messages=100000)
            assert wait_until(lambda: len(received(sub1)) >= 2 * ENTRIES, scaled(20))
            done = replays(ns)
            sub2, gone, back = outage(ns, broker, GAP_S, sub1)
            try:
                sent = ns.wait_for_log(REPLAYED, count=done + 1, timeout=scaled(GAP_S + 30))[-1]
                # Live data goes on during the replay and afterwards.
                assert wait_until(lambda: any(t > back + 2 for _, t in received(sub2)), scaled(10))
                msgs = received(sub1, sub2)
            finally:
                sub2.close()
    finally:
        broker.stop()
    check_nothing_lost(msgs, gone)
    held = check_held_in_order(msgs, gone, back)
    n = int(ns.wait_for_log(r"sending (\d+) held messages")[-1].rsplit("sending ", 1)[1].split()[0])
    print(f"outage {back - gone:.1f} s: {n} held, {held} of the outage received; {sent}")
    assert held >= (back - gone - 1) * ENTRIES * 1000 / POLL_MS * 0.9, held
    assert "broker away" not in ns.log_text()
    assert "publisher send" not in ns.log_text()
    # Live messages were not held back behind the replay: some polled after
    # the reconnection arrived before the last held one.
    arrival = [t for _, t in msgs]
    last_held = max(i for i, t in enumerate(arrival) if gone + 0.25 <= t < back - 0.25)
    assert any(t >= back for t in arrival[:last_held])


def test_on_disk_a_daemon_killed_during_the_outage_loses_only_its_last_second(ns, tmp_path):
    broker = Broker(tmp_path / "broker", options=["max_queued_messages 0"]).start()
    killed = {}

    def kill_and_restart(gone):
        time.sleep(4)
        ns.proc.signal(signal.SIGKILL)
        killed["at"] = time.time()
        ns.proc.wait(10)
        start(ns, broker, slave, buffer_messages=100000, buffer_dir=BUFFER_DIR)
        line = ns.wait_for_log(r"\[mqtt\] buffer /tmp/dravink/buffer: (\d+) messages from an "
                               r"earlier run, sent first")[0]
        killed["kept"] = int(line.split(": ")[1].split()[0])
        killed["restart"] = log_time(ns.wait_for_log(r"\[cfg\] store-and-forward", count=2)[-1])
        # The new daemon's own first attempt fails too.
        ns.wait_for_log(r"\[mqtt\] Unable to connect", count=1)

    try:
        with EngineSlave() as slave:
            sub1 = Subscriber(broker.port, topics=("sf/#",))
            start(ns, broker, slave, buffer_messages=100000, buffer_dir=BUFFER_DIR)
            assert wait_until(lambda: len(received(sub1)) >= 2 * ENTRIES, scaled(20))
            done = replays(ns)
            sub2, gone, back = outage(ns, broker, GAP_S, sub1, kill_and_restart)
            try:
                ns.wait_for_log(REPLAYED, count=done + 1, timeout=scaled(GAP_S + 30))
                assert wait_until(lambda: any(t > back + 2 for _, t in received(sub2)), scaled(10))
                msgs = received(sub1, sub2)
            finally:
                sub2.close()
            mode = stat.S_IMODE(os.stat(ns.host_tmp("dravink/buffer")).st_mode)
    finally:
        broker.stop()
    assert mode == 0o700
    k = killed["at"]
    # Lost at most: what was polled in the last second before the kill (not
    # yet written) and, being only in the MQTT library's memory, what it had
    # sent unacknowledged the moment the broker went. Nothing is polled
    # while no daemon runs.
    by_topic = check_nothing_lost(msgs, gone, allowed=[(k - 1.0 - HOLE_S, killed["restart"] + 2),
                                                       (gone - HOLE_S, gone + HOLE_S)])
    check_held_in_order([m for m in msgs if m[1] < k], gone, back)
    check_held_in_order([m for m in msgs if m[1] > k], gone, back)
    last_before = [max(t for t in times if t < k) for times in by_topic.values()]
    print(f"killed {k - gone:.1f} s into the outage: {killed['kept']} kept on disk; "
          f"newest poll before the kill lost at most {k - min(last_before):.2f} s")
    assert min(last_before) >= k - 1.0 - POLL_MS / 1000 - 0.35


def test_a_full_buffer_drops_the_oldest_and_counts_them(ns, tmp_path):
    broker = Broker(tmp_path / "broker", options=["max_queued_messages 0"]).start()
    try:
        with EngineSlave() as slave:
            start(ns, broker, slave, buffer_messages=500, status_topic="sf-gw", status_interval=1)
            sub0 = Subscriber(broker.port, topics=("sf/#",))
            ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]", timeout=scaled(15))
            assert wait_until(lambda: len(received(sub0)) >= ENTRIES, scaled(20))
            sub, gone, back = outage(ns, broker, 0, sub0)
            status = Subscriber(broker.port, topics=("sf-gw/devices/#",))
            try:
                away = ns.wait_for_log(r"\[mqtt\] broker away: (\d+) buffered messages dropped, "
                                       r"oldest first \(buffer_messages=500\)$", timeout=scaled(20))
                dropped = int(away[0].split("broker away: ")[1].split()[0])

                def counted():
                    for m in status.snapshot():
                        s = json.loads(m[1])
                        if s.get("dropped") == dropped and s.get("buffered", -1) < 500:
                            return s
                    return None
                assert wait_until(counted, scaled(10)), status.snapshot()[-3:]
                msgs = received(sub)
            finally:
                sub.close()
                status.close()
    finally:
        broker.stop()
    held = sorted(t for _, t in msgs if gone + 0.25 <= t < back - 0.25)
    # The newest 500 survive (the last quarter of a second left out may hold
    # one poll of every entry): the first seconds of the outage are gone.
    assert 500 - ENTRIES <= len(held) <= 500, len(held)
    assert held[0] > gone + dropped / (ENTRIES * 1000 / POLL_MS) - 1.5, (held[0] - gone, dropped)
    polled = (back - gone) * ENTRIES * 1000 / POLL_MS
    assert 0.8 * (polled - 500) <= dropped <= polled, (dropped, polled)
    assert len(log_lines(ns, r"broker away")) == 1


def record(topic, payload, retain=False):
    body = bytes([1 if retain else 0]) + struct.pack("<H", len(topic)) + topic + payload
    return b"DRKR" + struct.pack("<II", len(body), zlib.crc32(body)) + body


def test_damaged_and_cut_short_segments_are_skipped_with_a_log_line(ns, broker):
    header = b"DRKSPL1\n"
    old = [json.dumps({"n": n}).encode() for n in range(5)]
    ns.write_tmp("dravink/buffer/seg-00000000000000000001.dat",
                 header + record(b"old/x", old[0]) + record(b"old/x", old[1])
                 + b"\xff" * 37 + record(b"old/x", old[2]) + record(b"old/x", old[3])[:-4])
    ns.write_tmp("dravink/buffer/seg-00000000000000000002.dat", bytes(range(256)) * 3)
    ns.write_tmp("dravink/buffer/seg-00000000000000000003.dat", b"")
    ns.write_tmp("dravink/buffer/seg-00000000000000000004.dat", header + record(b"old/x", old[4]))
    # A length that points far beyond the file.
    ns.write_tmp("dravink/buffer/seg-00000000000000000005.dat",
                 header + b"DRKR" + struct.pack("<II", 0x7FFFFFF0, 0) + b"x" * 20)
    sub = Subscriber(broker.port, topics=("old/#",))
    try:
        start_daemon(ns, broker_settings(broker, buffer_messages=1000, buffer_dir=BUFFER_DIR), [])
        got = sub.wait_messages(4, timeout=scaled(15))
        ns.wait_for_log(r"\[mqtt\] buffer: 4 held messages sent")
    finally:
        sub.close()
    assert [m[1] for m in got] == [old[0], old[1], old[2], old[4]]
    seg1 = "/tmp/dravink/buffer/seg-00000000000000000001.dat"
    assert log_lines(ns, rf"\[mqtt\] buffer {seg1}: damaged at offset \d+, 37 bytes skipped$")
    assert log_lines(ns, rf"\[mqtt\] buffer {seg1}: cut short or damaged at offset \d+, last \d+ "
                         r"bytes skipped$")
    assert log_lines(ns, r"seg-00000000000000000002\.dat: no segment header")
    assert log_lines(ns, r"seg-00000000000000000005\.dat: cut short or damaged at offset 8")
    assert ns.running()
    # Used up, the files are gone.
    assert wait_until(lambda: not list(ns.host_tmp("dravink/buffer").glob("seg-*")), scaled(5))
