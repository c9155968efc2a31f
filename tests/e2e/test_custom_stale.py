"""Custom messages never show a failing device's last good value as fresh.
A template names an entry of a device that is stopped: after its read fails
no message with the old value goes out (the send is dropped while the entry
is stale, one line says so), a template that does not name it goes on; once
the device is back the messages come again at once, with its fresh value, and
one line says so. Byte-level slaves (tests/support/fault_slave.py); the send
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
    """(send time, value text) of every message on topic."""
    got = []
    for t, payload, _ in sub.snapshot():
        if t != topic:
            continue
        m = re.fullmatch(r"a=(\d+) b=(\d+) at (.+)|b=(\d+) at (.+)", payload.decode())
        assert m, payload
        at = m.group(3) or m.group(5)
        got.append((datetime.strptime(at, "%Y-%m-%d %H:%M:%S.%f").timestamp(),
                    m.group(1) and int(m.group(1))))
    return got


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
            assert {v for _, v in sent(sub, "c/ab")} == {OLD}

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
            assert wait_until(lambda: [v for _, v in sent(sub, "c/ab") if v == NEW], 20), \
                ns.log_text()[-3000:]
            back = log_time(ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{port} connected$",
                                            count=2)[-1])

            after = [(at, v) for at, v in sent(sub, "c/ab") if at > t_failed + RACE_S]
            assert after and all(v == NEW for _, v in after), after
            # Nothing between the failure and the device's return.
            assert not [at for at, _ in after if at < back], (t_failed, back, after)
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
