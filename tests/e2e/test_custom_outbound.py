"""Outbound custom messages on a real broker, fed by a pymodbus slave: the
template with a Float and the send time, keywords left as they are, the
empty name, arrays, a non-finite value that drops its message, rule 1 once
per connection, periodic templates after a reconnection; and no JSON message
at all in this mode."""

import re
import time
from datetime import datetime

import pytest

from custom_messages import custom_settings
from dravink_daemon import broker_settings, log_lines, log_time, mapping_line, start_daemon
from dravink_harness import Broker, Subscriber, free_port, wait_until
from pymodbus_engine_slave import EngineSlave


@pytest.fixture
def slave():
    with EngineSlave() as s:
        yield s


def texts(sub, topic):
    return [m[1].decode() for m in sub.snapshot() if m[0] == topic]


def table(port):
    return [
        mapping_line("e/temp", "temp", port, 3, 1, length="2", dtype="Float", order="Double Word",
                     poll=100),
        mapping_line("e/arr", "arr", port, 3, 3, length="1#3", poll=100),
        mapping_line("e/bad", "bad", port, 3, 6, length="2", dtype="Float", order="Double Word",
                     poll=100),
        mapping_line("e/five", "", port, 3, 8, poll=100),
        mapping_line("e/sp", "setpoint", port, 6, 9),
        mapping_line("e/coil", "pump", port, 1, 1, dtype="Boolean", poll=100),
    ]


def test_templates_carry_values_and_time(ns, broker, slave):
    slave.set("hr", 0, 0x41AC, 0x0000)   # temp: 21.5
    slave.set("hr", 2, 1, 2, 3)          # arr
    slave.set("hr", 5, 0x7FC0, 0x0000)   # bad: NaN
    slave.set("hr", 7, 5)                # the entry without a name
    slave.set("co", 0, 1)                # pump
    settings = custom_settings(
        (2, "c/json", '{"temp": %temp%, "at": "%ryx_time%", "epoch": %ryx_epoch_time%, '
                      '"pump": %pump%}', 300),
        (2, "c/misc", "[%arr%] a%%b sp=%setpoint% 100% %nosuch%", 300),
        (2, "c/nan", "bad=%bad% temp=%temp%", 300),
        (2, "c/notnamed", "temp=%temp% at %ryx_epoch_time%", 300),
        (2, "c/dead", "dead=%dead% temp=%temp%", 300),
        (1, "c/plain", "no keyword at all"),
        (3, "c/in", "%setpoint%"),
    )
    sub = Subscriber(broker.port, topics=("#",))
    try:
        # An entry of a device that never answers holds no value of its own.
        dead = mapping_line("d/dead", "dead", free_port(), 3, 1, poll=100)
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0, **settings),
                     table(slave.port) + [dead])
        assert wait_until(lambda: len(texts(sub, "c/json")) >= 3 and texts(sub, "c/plain"), 20), \
            ns.log_text()[-3000:]
        ns.wait_for_log(r"\[cfg\] customize message enabled$")
        ns.wait_for_log(r"\[mqtt cust\] customize_msg_task : startup$")

        text = texts(sub, "c/json")[-1]
        m = re.fullmatch(r'\{"temp": 21\.500000, "at": "(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})", '
                         r'"epoch": (\d+), "pump": true\}', text)
        assert m, text
        at = datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
        epoch = int(m.group(2))
        assert abs(at - time.time()) < 30 and int(at) == epoch, text

        assert texts(sub, "c/misc")[-1] == "[1,2,3] a5b sp=%setpoint% 100% %nosuch%"
        assert texts(sub, "c/plain") == ["no keyword at all"]
        # The NaN drops the message that shows it, and only that one.
        assert texts(sub, "c/nan") == []
        assert re.fullmatch(r"temp=21\.500000 at \d+", texts(sub, "c/notnamed")[-1])
        assert log_lines(ns, r"\[mqtt cust\] pre-send\(c/nan\): length=21$")
        assert texts(sub, "c/dead") == []
        assert log_lines(ns, r"\[mqtt cust\] customize_msg_send\(c/dead\): dead not read yet, "
                             r"message dropped$")
        assert not log_lines(ns, r"\[mqtt cust\] send\(c/nan\)")
        # The inbound template is never sent.
        assert texts(sub, "c/in") == []
        # No JSON message in this mode: only the templates' topics.
        assert {m[0] for m in sub.snapshot()} == {"c/json", "c/misc", "c/notnamed", "c/plain"}

        assert log_lines(ns, r"\[mqtt cust\] \[mb_id 0\] topic:c/json, name:temp\(%temp%\), "
                             r"mqtt\(float\)=21\.500000$")
        assert log_lines(ns, r"\[mqtt cust\] send\(c/misc\): length=39$")
        # A template without "%" decodes nothing.
        log = ns.log_text().splitlines()
        pre = next(i for i, line in enumerate(log) if "pre-send(c/plain)" in line)
        sent = next(i for i, line in enumerate(log) if "] send(c/plain): length=17" in line)
        assert pre < sent and not [line for line in log[pre:sent] if "[mqtt data]" in line]
    finally:
        sub.close()


def test_on_connection_and_periodic_after_reconnection(tmp_path, ns, slave):
    settings = custom_settings(
        (1, "c/hello", "hello %ryx_epoch_time%"),
        (2, "c/slow", "slow", 1000),
        (2, "c/fast", "fast", 250),
    )
    broker = Broker(tmp_path / "broker").start()
    sub = Subscriber(broker.port, topics=("c/#",))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0, **settings),
                     [mapping_line("e/v", "v", slave.port, 3, 1, poll=100)])
        assert wait_until(lambda: len(texts(sub, "c/slow")) >= 3, 20), ns.log_text()[-3000:]
        fast, slow = len(texts(sub, "c/fast")), len(texts(sub, "c/slow"))
        assert 3 * slow - 4 <= fast <= 4 * slow + 4, (fast, slow)
        # Once after start, and never again while the connection stays up.
        assert len(texts(sub, "c/hello")) == 1

        # The broker goes away and comes back on its port; the daemon
        # reconnects after its 10 s pause.
        sub.close()
        broker.stop()
        ns.wait_for_log(r"\[mqtt\] disconnected\.|\[mqtt\] loop, ", timeout=20)
        broker = Broker(tmp_path / "broker2", port=broker.port).start()
        sub = Subscriber(broker.port, topics=("c/#",))
        assert wait_until(lambda: texts(sub, "c/hello") and len(texts(sub, "c/slow")) >= 2, 40), \
            ns.log_text()[-3000:]
        assert len(texts(sub, "c/hello")) == 1

        # Both periodic templates went at the first pass that saw the
        # connection again: the first c/slow arrives before the second c/fast
        # (sent 250 ms after the first), not a period later. (The broker's
        # order is the measure: the log writes c/fast's line once a second.)
        order = [m[0] for m in sub.snapshot() if m[0] in ("c/slow", "c/fast")]
        assert "c/fast" in order and "c/slow" in order, order
        fast_at = [i for i, topic in enumerate(order) if topic == "c/fast"]
        assert len(fast_at) < 2 or order.index("c/slow") < fast_at[1], order[:6]
    finally:
        sub.close()
        broker.stop()
