"""A device that stops answering delays the others by at most one response
time-out at a time; the timed-out read is logged with its system text, and the
silent unit is asked again at growing intervals instead of at every cycle."""

from datetime import datetime

from dravink_harness import Subscriber, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave

TIMEOUT_MS = 500
POLL_MS = 200


def poll_times(messages):
    return [datetime.strptime(m["time"], "%Y-%m-%d %H:%M:%S.%f").timestamp() for m in messages]


def test_silent_device_delays_the_other_by_one_timeout(ns, broker):
    with EngineSlave() as a, EngineSlave() as b:
        csv = [mapping_line("d/a", "a", a.port, 3, 1, dtype="Integer", unit=1, poll=POLL_MS),
               mapping_line("d/b", "b", b.port, 3, 1, dtype="Integer", unit=2, poll=POLL_MS)]
        sub = Subscriber(broker.port, topics=("d/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_timeout=TIMEOUT_MS),
                         csv)
            assert wait_until(lambda: values(sub, "d/a") and values(sub, "d/b"), 10)

            a.pause()
            ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=1, Connection timed out, fc=3, "
                            r"address=1 ret=110$")
            ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=1, unit silent: its entries wait "
                            r"until it answers, asked again in 200 ms$")
            start = len(values(sub, "d/b"))
            # Several time-outs of a while b goes on being read: a is asked
            # again 200, 400, 800 ms after each time-out, not at every cycle.
            ns.wait_for_log(r"id=1, Connection timed out", timeout=20, count=4)
            times = poll_times(values(sub, "d/b")[start:])
            gaps = [t1 - t0 for t0, t1 in zip(times, times[1:])]
            assert len(gaps) >= 4
            assert max(gaps) <= (POLL_MS + TIMEOUT_MS + 150) / 1000, gaps

            seen = len(values(sub, "d/a"))
            a.resume()
            assert wait_until(lambda: len(values(sub, "d/a")) >= seen + 3, 15)
        finally:
            sub.close()
