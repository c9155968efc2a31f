"""Answers that are not the answer to the request never become values: a late
RTU answer after a time-out, answers from another unit, and TCP answers with a
foreign or inconsistent MBAP header. Byte-level slaves (tests/support/
fault_slave.py) give the faulty answer once; every value published is compared
with what the slave holds."""

import pytest

from dravink_harness import DaemonRun, Subscriber, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from fault_slave import POISON, RtuFaultSlave, TcpFaultSlave

A, B = 1111, 2222
MISMATCH = 112345691  # the library's number for an answer that does not fit its request


def serial_entries():
    # b before a: after a's time-out the next cycle reads b first, so a late
    # answer to a would meet b's request.
    return [mapping_line("r/b", "b", None, 3, 2, dtype="Integer", poll=100,
                         host="Expansion Port1", framing="RTU"),
            mapping_line("r/a", "a", None, 3, 1, dtype="Integer", poll=100,
                         host="Expansion Port1", framing="RTU")]


def published_after(sub, topic, count, since):
    return wait_until(lambda: len(values(sub, topic)) >= since + count, 10)


def assert_only_held_values(sub):
    got_a = [m["value"] for m in values(sub, "r/a")]
    got_b = [m["value"] for m in values(sub, "r/b")]
    assert got_a and got_b
    assert set(got_a) == {A}, got_a
    assert set(got_b) == {B}, got_b


def test_late_rtu_answer_is_never_published_for_the_next_entry(tmp_path, broker):
    with RtuFaultSlave() as slave:
        slave.set(0, A, B)
        run = DaemonRun(tmp_path / "case", serial=slave.path)
        sub = Subscriber(broker.port, topics=("r/#",))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0, ser_port1_baudrate=9600,
                                              mb_timeout=200), serial_entries())
            assert wait_until(lambda: values(sub, "r/a") and values(sub, "r/b"), 15)
            for n in range(1, 4):
                # Entry a's answer comes 30 ms after the time-out, when without
                # the guard b's request would already be waiting for its own.
                slave.fault(0, "late", delay=0.23)
                run.wait_for_log(r"\[modbus\] Expansion Port1: id=1, Connection timed out, "
                                 r"fc=3, address=1 ret=110$", count=n)
                seen_a, seen_b = len(values(sub, "r/a")), len(values(sub, "r/b"))
                assert published_after(sub, "r/a", 3, seen_a)
                assert published_after(sub, "r/b", 3, seen_b)
            assert_only_held_values(sub)
            # The daemon reconnected after each time-out, and only then (lines
            # within a second of each other are folded into one that counts them).
            connected = r"Expansion Port1:RTU connected$"
            assert wait_until(lambda: run.occurrences(connected) == 4, 5), \
                log_lines(run, connected[:-1])
        finally:
            sub.close()
            run.stop()


def test_rtu_answer_from_another_unit_is_refused(tmp_path, broker):
    with RtuFaultSlave() as slave:
        slave.set(0, A, B)
        run = DaemonRun(tmp_path / "case", serial=slave.path)
        sub = Subscriber(broker.port, topics=("r/#",))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0, ser_port1_baudrate=19200),
                         serial_entries())
            assert wait_until(lambda: values(sub, "r/a") and values(sub, "r/b"), 15)
            slave.fault(1, "unit", unit=7)
            run.wait_for_log(r"\[modbus\] Expansion Port1: id=1, fc=3, address=2, "
                             rf"response mismatch, unit 7 != 1 \(ret={MISMATCH}\)$")
            run.wait_for_log(r"\[modbus\] Expansion Port1: re-connecting$")
            seen = len(values(sub, "r/b"))
            assert published_after(sub, "r/b", 3, seen)
            assert_only_held_values(sub)
        finally:
            sub.close()
            run.stop()


# (fault, its settings, what the log line names)
TCP_FAULTS = [
    ("unit", {"unit": 2}, "unit 2 != 1"),
    ("protocol", {"protocol": 1}, "protocol id 1 != 0"),
    ("length", {"length": 0}, "MBAP length 0 != 7"),
    ("length", {"length": 0xFFFF}, "MBAP length 65535 != 7"),
    ("length", {"length": 8}, "MBAP length 8 != 7"),
    ("length", {"length": 6}, "MBAP length 6 != 7"),
]


def test_tcp_answers_with_another_unit_or_a_broken_header_are_refused(tmp_path, broker):
    with TcpFaultSlave() as slave:
        slave.set(0, A, B)
        csv = [mapping_line("r/a", "a", slave.port, 3, 1, length="2", dtype="Integer", poll=100)]
        run = DaemonRun(tmp_path / "case")
        sub = Subscriber(broker.port, topics=("r/#",))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0), csv)
            assert wait_until(lambda: values(sub, "r/a"), 15)
            for kind, how, named in TCP_FAULTS:
                slave.fault(0, kind, **how)
                run.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=1, fc=3, address=1, response "
                                 rf"mismatch, {named} \(ret={MISMATCH}\)$")
                seen = len(values(sub, "r/a"))
                assert wait_until(lambda: len(values(sub, "r/a")) > seen + 2, 10)
            # The specified failure line follows each refusal.
            assert len(log_lines(run, rf"\[modbus\] 127\.0\.0\.1: id=1, .*, fc=3, address=1 "
                                  rf"ret={MISMATCH}$")) == len(TCP_FAULTS)
            got = [m["value"] for m in values(sub, "r/a")]
            # Two registers as one number: 1111 and 2222, never the poison.
            assert set(got) == {(A << 16) | B} or set(got) == {(B << 16) | A}, got
            assert all(POISON not in (v >> 16, v & 0xFFFF) for v in got)
        finally:
            sub.close()
            run.stop()
