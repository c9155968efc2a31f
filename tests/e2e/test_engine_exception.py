"""A Modbus exception from the slave: logged once per exception period, the
connection stays up, and the next successful read logs the end with 0."""

from dravink_harness import Subscriber, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave

EXC2 = r"\[modbus\] 127\.0\.0\.1: id=1, exception 2, fc=3, address=11$"
EXC0 = r"\[modbus\] 127\.0\.0\.1: id=1, exception 0, fc=3, address=11$"


def test_exception_period(ns, broker):
    with EngineSlave() as slave:
        slave.set("hr", 10, 7)
        csv = [mapping_line("x/v", "v", slave.port, 3, 11, dtype="Integer", poll=100)]
        sub = Subscriber(broker.port, topics=("x/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
            assert wait_until(lambda: values(sub, "x/v"), 10)

            slave.fail("hr", 10)
            ns.wait_for_log(EXC2)
            reads = slave.reads()
            # Keep failing for a number of polls: no new line, no reconnection.
            assert wait_until(lambda: slave.reads() >= reads + 5, 10)
            before = len(values(sub, "x/v"))
            assert wait_until(lambda: slave.reads() >= reads + 10, 10)
            assert len(values(sub, "x/v")) <= before + 1  # nothing published while failing
            assert len(log_lines(ns, EXC2)) == 1
            assert not log_lines(ns, "re-connecting")
            assert len(log_lines(ns, r":\d+ connected$")) == 1

            slave.heal("hr", 10)
            slave.set("hr", 10, 8)
            ns.wait_for_log(EXC0)
            assert wait_until(lambda: values(sub, "x/v")[-1]["value"] == 8, 10)
            assert len(log_lines(ns, EXC2)) == 1
            assert len(log_lines(ns, r":\d+ connected$")) == 1
        finally:
            sub.close()
