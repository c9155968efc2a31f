"""Custom messages never show a failing device's last good value as fresh.
A template names an entry of a device that is stopped: after its read fails
no message with the old value goes out (the send is dropped while the entry
is stale, one line says so), a template that does not name it goes on; once
the device is back the messages come again at once, with its fresh value, and
one line says so. The same for an entry whose reads the device refuses while
it stays connected. Byte-level slaves (tests/support/fault_slave.py); the send
time in every message (%ryx_time%) places it against the daemon's log."""

import re
from datetime import datetime

from custom_messages import custom_settings
from dravink_daemon import broker_settings, log_lines, log_time, mapping_line, start_daemon
from dravink_harness import Subscriber, wait_until
from fault_slave import TcpFaultSlave

OLD, NEW, OTHER = 111, 333, 222
# A message expanded while the failed read was being logged may still carry
# the old value: the freshness of an entry is looked at before its send time.
RACE_S = 0.5


def sent(sub, topic):
    """(send time, {keyword: value}) of every message on topic: the templates
    read "k=v ... at <send time>"."""
    got = []
    for t, payload, _ in sub.snapshot():
        if t == topic:
            pairs, at = payload.decode().split(" at ")
            got.append((datetime.strptime(at, "%Y-%m-%d %H:%M:%S.%f").timestamp(),
                        {k: int(v) for k, v in (p.split("=") for p in pairs.split())}))
    return got


def a_values(sub, topic, since=0.0, until=float("inf")):
    return [v["a"] for at, v in sent(sub, topic) if since < at < until]


def test_stopped_device_values_are_never_sent_as_fresh(ns, broker):
    a = TcpFaultSlave()
    port = a.port
    a.set(0, OLD)
    with TcpFaultSlave() as b:
        b.set(1, OTHER)
        settings = custom_settings((2, "c/ab", "a=%a% b=%b% at %ryx_time%", 200),
                                   (2, "c/b", "b=%b% at %ryx_time%", 200))
        csv = [mapping_line("e/a", "a", port, 3, 1, poll=100),
               mapping_line("e/b", "b", b.port, 3, 2, poll=100)]
        sub = Subscriber(broker.port, topics=("c/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_timeout=300,
                                             **settings), csv)
            assert wait_until(lambda: len(sent(sub, "c/ab")) >= 3, 20), ns.log_text()[-3000:]
            assert set(a_values(sub, "c/ab")) == {OLD}

            a.stop()
            failed = ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1: id=1, .*, fc=3, address=1 ret=",
                                     timeout=10)
            t_failed = log_time(failed[0])
            # Refused at once when it connects again; the next try is 10 s away.
            ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{port} connect error \(socket\)$",
                            timeout=10)
            others = len(sent(sub, "c/b"))
            assert wait_until(lambda: len(sent(sub, "c/b")) >= others + 5, 5)

            a = TcpFaultSlave(port=port)
            a.set(0, NEW)
            assert wait_until(lambda: NEW in a_values(sub, "c/ab"), 20), ns.log_text()[-3000:]
            back = log_time(ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{port} connected$",
                                            count=2)[-1])

            after = [(at, v["a"]) for at, v in sent(sub, "c/ab") if at > t_failed + RACE_S]
            assert after and all(v == NEW for _, v in after), after
            # Nothing between the failure and the device's return.
            assert not a_values(sub, "c/ab", t_failed + RACE_S, back), (t_failed, back, after)
            # The template without a stale keyword went on meanwhile.
            assert [at for at, _ in sent(sub, "c/b") if t_failed + RACE_S < at < back]
            assert len(log_lines(ns, r"\[mqtt cust\] a: values are stale \(its last read failed "
                                     r"or its device is not connected\): messages naming it are "
                                     r"not sent until it is read again$")) == 1
            assert len(log_lines(ns, r"\[mqtt cust\] a: values are fresh again$")) == 1
            assert not log_lines(ns, r"\[mqtt cust\] b: values are stale")
        finally:
            sub.close()
            a.stop()


def test_entry_whose_reads_fail_is_stale_while_its_device_stays_connected(ns, broker):
    with TcpFaultSlave() as slave:
        slave.set(0, OLD, 0)  # the low word first
        settings = custom_settings((2, "c/a", "a=%a% at %ryx_time%", 200))
        csv = [mapping_line("e/a", "a", slave.port, 3, 1, length="2", poll=100)]
        sub = Subscriber(broker.port, topics=("c/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, **settings), csv)
            assert wait_until(lambda: len(sent(sub, "c/a")) >= 3, 20), ns.log_text()[-3000:]
            assert set(a_values(sub, "c/a")) == {OLD}

            # The device refuses the read (exception 3) and stays connected.
            slave.max_read = 1
            refused = ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=1, exception 3, fc=3, "
                                      r"address=1$")
            t_failed = log_time(refused[0])
            # A second of refused reads: five periods of the template.
            reads = len(slave.reads())
            assert wait_until(lambda: len(slave.reads()) >= reads + 10, 5)
            assert not a_values(sub, "c/a", since=t_failed + RACE_S)
            slave.set(0, NEW, 0)
            slave.max_read = None
            assert wait_until(lambda: NEW in a_values(sub, "c/a"), 10), ns.log_text()[-3000:]
            assert set(a_values(sub, "c/a", since=t_failed + RACE_S)) == {NEW}
            ns.wait_for_log(r"\[mqtt cust\] a: values are stale ")
            ns.wait_for_log(r"\[mqtt cust\] a: values are fresh again$")
            assert len(slave.connections) == 1
        finally:
            sub.close()
