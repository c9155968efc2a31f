"""Published JSON end to end: a pymodbus slave, the broker and the daemon.

The message of one Float entry byte for byte (member order, value text, the
time of the poll), and decoding cases as a subscriber receives them: word
orders, one-register floats, texts, unsigned values as strings, truncating
scale factors, and arrays of floats and coils."""

import json
import re
import time
from datetime import datetime

import pytest

from dravink_harness import Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon
from pymodbus_engine_slave import EngineSlave


@pytest.fixture
def slave():
    with EngineSlave() as s:
        yield s


class TimedSubscriber(Subscriber):
    """Also notes when each message arrived (local clock, seconds)."""

    def __init__(self, *args, **kwargs):
        self.arrivals = []
        super().__init__(*args, **kwargs)

    def _on_message(self, client, userdata, msg):
        with self._lock:
            self.messages.append((msg.topic, msg.payload, msg.retain))
            self.arrivals.append(time.time())

    def timed(self, topic):
        """(payload text, arrival time) of every message on topic."""
        with self._lock:
            return [(m[1].decode(), t) for m, t in zip(self.messages, self.arrivals)
                    if m[0] == topic]


def test_float_entry_message_byte_for_byte(ns, broker, slave):
    # 0x41C8 0x0000 in Double-Word order is the single 25.0.
    slave.set("hr", 99, 0x41C8, 0x0000)
    csv = [mapping_line("plant/boiler", "temperature", slave.port, 3, 100, 2, "Float",
                        "Double Word", mqtt_type="Float", poll=500)]
    sub = TimedSubscriber(broker.port, topics=("plant/#",))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
        assert wait_until(lambda: len(sub.timed("plant/boiler")) >= 2, 15), ns.log_text()[-3000:]
        customs = ", ".join(f'"custom_{i}_field": ""' for i in range(1, 11))
        for text, arrival in sub.timed("plant/boiler"):
            stamp = re.fullmatch(r'\{"time": "(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})", .*', text)
            assert stamp, text
            assert text == (
                f'{{"time": "{stamp.group(1)}", "topic": "plant/boiler", "name": "temperature", '
                f'"value": "25.000000", "ip": "127.0.0.1", "port": {slave.port}, "id": 1, '
                f'"fc": 3, "address": 100, "data_length": 2, {customs}}}')
            # The time of the poll, in local time, just before the message came.
            polled = datetime.strptime(stamp.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
            assert arrival - scaled(2) <= polled <= arrival + 0.01, (stamp.group(1), arrival)
        # Two polls 500 ms apart, so two different times.
        times = [json.loads(t)["time"] for t, _ in sub.timed("plant/boiler")]
        assert times[0] != times[1]
        assert log_lines(ns, r"\[mqtt data\] temperature: mb\(float\)=0x41c80000\(25\.000000\) "
                         r"-> mqtt\(float\)=25\.000000$")
        assert log_lines(ns, r"\[mqtt data\] temperature: mqtt\(float\)=\(25\.000000 \* 1\.000000\) "
                         r"\+ \(0\.000000\) = 25\.000000$")
    finally:
        sub.close()


# (topic, fc, wire address, registers or coils on the slave, length column,
#  Modbus type, word order, MQTT type, multiplier, published value)
CASES = [
    ("d/int32dw", 3, 0, [0xFFFF, 0xFFFE], "2", "Integer", "Double Word", "Integer", 1, -2),
    ("d/int32none", 3, 2, [0xFFFF, 0xFFFE], "2", "Integer", "None", "Long Integer", 1, -65537),
    ("d/float1", 4, 10, [0xC000], "1", "Float", "None", "Float", 1, "-2.000000"),
    ("d/textword", 3, 20, [0x4142, 0x4344], "2", "String", "Word", "String", 1, "ABCD"),
    ("d/textnone", 3, 20, [0x4142, 0x4344], "2", "String", "None", "String", 1, "BADC"),
    ("d/uint", 3, 30, [0x8000], "1", "Integer", "None", "Unsigned Integer", 1, "32768"),
    ("d/frac", 3, 40, [7], "1", "Integer", "None", "Integer", 2.5, 17),
    ("d/tenth", 3, 41, [1234], "1", "Integer", "None", "Float", 0.1, "123.400000"),
    ("d/floats", 3, 50, [0x3F80, 0, 0x4000, 0], "2#2", "Float", "Double Word", "Float", 1,
     ["1.000000", "2.000000"]),
    ("d/coils", 1, 60, [1, 0, 0, 1], "1#4", "Boolean", "None", "Boolean", 1,
     [True, False, False, True]),
    ("d/ulongs", 3, 70, [65535, 1], "1#2", "Unsigned Integer", "None", "Unsigned Integer",
     100000, ["6553500000", "100000"]),
]


def test_decoding_cases(ns, broker, slave):
    csv = []
    for topic, fc, address, data, length, dtype, order, mqtt_type, mult, _ in CASES:
        slave.set("co" if fc == 1 else "ir" if fc == 4 else "hr", address, *data)
        csv.append(mapping_line(topic, topic.split("/")[1], slave.port, fc, address + 1, length,
                                dtype, order, mqtt_type=mqtt_type, multiplier=mult, poll=200))
    sub = Subscriber(broker.port, topics=("d/#",))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)

        def received():
            got = {}
            for topic, payload, _ in sub.snapshot():
                got[topic] = json.loads(payload)
            return got if len(got) == len(CASES) else None

        got = wait_until(received, 15)
        assert got, f"messages: {sub.snapshot()}\n{ns.log_text()[-3000:]}"
        for topic, fc, address, _, length, *_, expected in CASES:
            message = got[topic]
            assert message["value"] == expected, topic
            assert type(message["value"]) is type(expected), topic
            assert (message["fc"], message["address"]) == (fc, address + 1), topic
            assert message["data_length"] == int(length.split("#")[0]), topic
    finally:
        sub.close()


def test_custom_messages_mode_publishes_no_json(ns, broker, slave):
    slave.set("hr", 0, 5)
    csv = [mapping_line("c/value", "v", slave.port, 3, 1, 1, "Integer", "None", poll=100)]
    sub = Subscriber(broker.port, topics=("c/#",))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0, cust_msg_enable=1), csv)
        # Reads go on (the first one logs the change from 0 to 5) ...
        ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=1, fc=3, address=1, data=0x0005->0x0005$",
                        timeout=15)
        reads = slave.reads()
        assert wait_until(lambda: slave.reads() >= reads + 5, 10)
        # ... but with the hook cleared nothing is decoded or sent as JSON.
        assert sub.snapshot() == []
        assert not log_lines(ns, r"\[mqtt data\]")
    finally:
        sub.close()
