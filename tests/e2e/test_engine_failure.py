"""A communication failure: the slave goes away, the read fails with the
system's text for its error, the device is reconnected every 10 seconds
until the slave is back, and then values flow again."""

from dravink_harness import Subscriber, wait_until
from dravink_daemon import (broker_settings, log_lines, log_time, mapping_line, start_daemon,
                            values)
from pymodbus_engine_slave import EngineSlave

CONNECTING = r"\[modbus\] 127\.0\.0\.1:(\d+) modbus connecting \(modbus library:127\.0\.0\.1:\1\)$"


def test_slave_stops_and_comes_back(ns, broker):
    slave = EngineSlave()
    try:
        port = slave.port
        slave.set("hr", 0, 1)
        csv = [mapping_line("f/v", "v", port, 3, 1, dtype="Integer", poll=200)]
        sub = Subscriber(broker.port, topics=("f/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
            assert wait_until(lambda: values(sub, "f/v"), 10)

            slave.stop()
            failed = ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=1, Connection reset by peer, "
                                     r"fc=3, address=1 ret=104$")
            ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: re-connecting$")
            # Refused at once, then tried every 10 seconds.
            errors = ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{port} connect error \(socket\)$",
                                     timeout=25, count=2)
            # The first connection, then two failed attempts (the first two
            # lines within a second are folded into one with their count).
            assert ns.occurrences(CONNECTING) == 3
            gap = log_time(errors[1]) - log_time(errors[0])
            # The retry time is kept in whole seconds.
            assert 8.9 <= gap <= 10.5, gap
            assert log_time(errors[0]) - log_time(failed[0]) < 1

            seen = len(values(sub, "f/v"))
            slave.start()
            slave.set("hr", 0, 2)
            ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{port} connected$", timeout=15, count=2)
            assert wait_until(lambda: values(sub, "f/v")[-1]["value"] == 2, 10)
            assert len(values(sub, "f/v")) > seen
        finally:
            sub.close()
    finally:
        slave.stop()
