"""mqtt_reconnect_max: the pauses between broker reconnection attempts start
at 1 s and double up to the maximum, each within +/- 25 % of its step, and
start again at 1 s after a session that held the maximum; a broker that
refuses every connection keeps them growing. Without the key every pause is
the fixed 10 s, as test_mqtt_retry and test_mqtt_auth show in detail."""

import time

from dravink_harness import Broker, free_port, make_password_file, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, log_time, start_daemon

LOOP = r"\[mqtt\] loop, "
PAUSE = r"\[mqtt\] reconnecting in (\d+) ms$"
# How much later than its stated pause an attempt may fail (scheduling, the
# broker's answer), before DRAVINK_TIMING.
LATE = 0.5


def pauses(ns, count, timeout):
    """The first count stated pauses in ms and their lines, waited for. (The
    pause lines, not the loop lines, give the times: a loop line repeated
    within a second is folded into the next.)"""
    lines = ns.wait_for_log(PAUSE, timeout=timeout, count=count)
    return [int(l.rsplit(" ", 2)[1]) for l in lines], lines


def assert_in_band(stated, steps):
    for ms, step in zip(stated, steps):
        assert 0.75 * step * 1000 <= ms <= 1.25 * step * 1000, (stated, steps)


def assert_attempts_follow(lines, stated):
    """Each failed attempt's pause line comes the pause before it after the
    one before: the attempt was made when its pause was over."""
    for (a, b), ms in zip(zip(lines, lines[1:]), stated):
        gap = log_time(b) - log_time(a)
        print(f"pause stated {ms} ms, next attempt failed {gap * 1000:.0f} ms later")
        assert ms / 1000 - 0.01 <= gap <= ms / 1000 + scaled(LATE), (gap, ms, lines)


def test_down_broker_backs_off_and_starts_again_after_a_session(ns, tmp_path):
    broker = Broker(tmp_path / "broker", port=free_port())
    try:
        start_daemon(ns, broker_settings(broker, mqtt_reconnect_max=4))
        stated, lines = pauses(ns, 5, timeout=30)
        assert_in_band(stated, [1, 2, 4, 4, 4])
        assert_attempts_follow(lines, stated)
        # Not all alike: the jitter is drawn anew for each pause.
        assert len(set(stated[2:])) > 1, stated

        broker.start()
        connected = ns.wait_for_log(r"\[mqtt\] connected\. \(1\) \[0\]", timeout=10)[0]
        held_since = time.monotonic()
        # The session holds the maximum (4 s) before the broker goes.
        assert wait_until(lambda: time.monotonic() - held_since >= 4.5, 10)
        before = len(log_lines(ns, PAUSE))
        broker.stop()
        ns.wait_for_log(r"\[mqtt\] disconnected\. \(1\) \[7\]")
        again, lines = pauses(ns, before + 3, timeout=20)
        assert_in_band(again[before:], [1, 2, 4])
        assert log_time(lines[before]) > log_time(connected)
        assert_attempts_follow(lines[before:], again[before:])
    finally:
        broker.stop()


def test_refusing_broker_keeps_backing_off(ns, tmp_path):
    passwd = make_password_file(tmp_path, "meter", "Right-5eY7")
    with Broker(tmp_path / "auth-broker", password_file=passwd) as broker:
        start_daemon(ns, broker_settings(broker, mqtt_reconnect_max=8, mqtt_anonymous=0,
                                         mqtt_username="meter", mqtt_password="Wrong-1aB2"))
        stated, lines = pauses(ns, 5, timeout=40)
        # Refused sessions were never accepted: no step starts again.
        assert_in_band(stated, [1, 2, 4, 8, 8])
        assert_attempts_follow(lines, stated)
        # Every attempt reached the broker and was refused.
        refused = log_lines(ns, r"\[mqtt\] connected\. \(\d+\) \[5\]")
        assert len(refused) >= 5
        assert broker.log_text().count("Sending CONNACK to 127.0.0.1 (0, 5)") >= 5


def test_without_the_key_every_pause_is_ten_seconds(ns):
    start_daemon(ns, {"mqtt_host": "127.0.0.1", "mqtt_port": free_port()})
    loops = ns.wait_for_log(LOOP + r"The client is not currently connected\.$", timeout=30,
                            count=3)
    gaps = [log_time(b) - log_time(a) for a, b in zip(loops, loops[1:])]
    print("without mqtt_reconnect_max, s between failures:", [round(g, 3) for g in gaps])
    assert all(10 - 0.01 <= g <= 10 + scaled(LATE) for g in gaps), gaps
    assert not log_lines(ns, PAUSE)
