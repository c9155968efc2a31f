"""Values as JSON numbers (json_msg_value_number=1) end to end: one entry of
every data type, scaled values, floats that are not finite, arrays and a
group message, read from a pymodbus slave and taken from the broker. With
the key, Unsigned and Float values (and their array elements) lose their
quotes and nothing else of the payload changes; without it every payload is
today's."""

import json
import re
import struct

import pytest

from dravink_harness import Subscriber, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon
from pymodbus_engine_slave import EngineSlave


def f32(x, low_first=False):
    """A float32 as two registers, high word first (ABCD) or low first (CDAB)."""
    high, low = struct.unpack(">2H", struct.pack(">f", x))
    return [low, high] if low_first else [high, low]


NAN = [0x7FC0, 0]
INF = [0xFF80, 0]

# (name, fc, registers or coils, length column, Modbus type, word order, MQTT type,
#  multiplier, the value member today, the value member with the key)
ENTRIES = [
    ("int", 3, [0xFFFE], "1", "Integer", "None", "Integer", 1, "-2", "-2"),
    ("long", 3, [0x0001, 0x86A0], "2", "Unsigned Integer", "Double Word", "Long Integer", 1,
     "100000", "100000"),
    ("uint", 3, [0x8000], "1", "Integer", "None", "Unsigned Integer", 1, '"32768"', "32768"),
    ("ulong", 3, [0xFFFF] * 4, "4", "Unsigned Long Integer", "None", "Unsigned Long Integer", 1,
     '"18446744073709551615"', "18446744073709551615"),
    ("float", 3, f32(230.1, low_first=True), "2", "Float", "None", "Float", 1, '"230.100006"',
     "230.100006"),
    ("scaled", 3, [1234], "1", "Integer", "None", "Float", 0.1, '"123.400000"', "123.400000"),
    ("uscaled", 3, [7], "1", "Integer", "None", "Unsigned Integer", 2.5, '"17"', "17"),
    ("nan", 3, NAN, "2", "Float", "Double Word", "Float", 1, '"nan"', '"nan"'),
    ("minus_inf", 3, INF, "2", "Float", "Double Word", "Float", 1, '"-inf"', '"-inf"'),
    ("flag", 1, [1], "1", "Boolean", "None", "Boolean", 1, "true", "true"),
    ("text", 3, [0x3132, 0x3300], "2", "String", "Word", "String", 1, '"123"', '"123"'),
    ("floats", 3, f32(1.0) + NAN + f32(-2.5), "2#3", "Float", "Double Word", "Float", 1,
     '["1.000000", "nan", "-2.500000"]', '[1.000000, "nan", -2.500000]'),
    ("uints", 4, [65535, 1], "1#2", "Unsigned Integer", "None", "Unsigned Integer", 100000,
     '["6553500000", "100000"]', "[6553500000, 100000]"),
    ("ints", 3, [1, 0xFFFF, 3], "1#3", "Integer", "None", "Integer", 1, "[1, -1, 3]",
     "[1, -1, 3]"),
    ("texts", 3, [0x3435, 0x3637], "1#2", "String", "Word", "String", 1, '["45", "67"]',
     '["45", "67"]'),
    ("coils", 2, [1, 0, 1], "1#3", "Boolean", "None", "Boolean", 1, "[true, false, true]",
     "[true, false, true]"),
]
# Members of one group message on the topic "n/group".
GROUP = [
    ("g_volts", 3, f32(229.9), "2", "Float", "Double Word", "Float", 1, '"229.899994"',
     "229.899994"),
    ("g_count", 3, [0x0001, 0x0002], "2", "Unsigned Integer", "Double Word", "Unsigned Integer",
     1, '"65538"', "65538"),
    ("g_label", 3, [0x4F4B], "1", "String", "Word", "String", 1, '"OK"', '"OK"'),
]
TABLES = {1: "co", 2: "di", 3: "hr", 4: "ir"}


def mapping(slave):
    lines, address = [], {t: 0 for t in TABLES.values()}
    for group, rows in ((None, ENTRIES), (7, GROUP)):
        for name, fc, data, length, dtype, order, mqtt, mult, *_ in rows:
            table = TABLES[fc]
            slave.set(table, address[table], *data)
            topic = "n/group" if group else f"n/{name}"
            lines.append(mapping_line(topic, name, slave.port, fc, address[table] + 1, length,
                                      dtype, order, mqtt_type=mqtt, multiplier=mult, poll=300,
                                      group=group))
            address[table] += len(data) + 1
    return lines


def run(ns, broker, settings):
    with EngineSlave() as slave:
        csv = mapping(slave)
        sub = Subscriber(broker.port, topics=("n/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, **settings), csv)

            def latest():
                got = {topic: payload.decode() for topic, payload, _ in sub.snapshot()}
                return got if len(got) == len(ENTRIES) + 1 else None

            got = wait_until(latest, 20)
            assert got, f"messages: {sub.snapshot()}\n{ns.log_text()[-3000:]}"
            return got
        finally:
            sub.close()


def value_text(payload, name):
    """The value member's text as it stands in the payload, after the entry's name."""
    m = re.search(r'"name": "' + name + r'", "value": (\[[^\]]*\]|"[^"]*"|[^,}]+)', payload)
    assert m, (name, payload)
    return m.group(1)


def check(got, numbers):
    for name, *_, today, with_key in ENTRIES:
        payload = got[f"n/{name}"]
        assert value_text(payload, name) == (with_key if numbers else today), payload
        json.loads(payload)
    group = got["n/group"]
    objects = json.loads(group)
    assert [o["name"] for o in objects] == [g[0] for g in GROUP], group
    for name, *_, today, with_key in GROUP:
        assert value_text(group, name) == (with_key if numbers else today), group
    return got


def test_off_by_default_every_value_is_todays(ns, broker):
    got = check(run(ns, broker, {}), numbers=False)
    # The whole payload of one: strings for Unsigned and Float, as always.
    assert json.loads(got["n/float"])["value"] == "230.100006"
    assert json.loads(got["n/uint"])["value"] == "32768"


@pytest.mark.parametrize("key", ["1", "0"])
def test_numbers_with_the_key_and_nothing_else_changes(ns, broker, key):
    got = check(run(ns, broker, {"json_msg_value_number": key}), numbers=key == "1")
    if key == "0":
        return
    message = json.loads(got["n/float"])
    assert message["value"] == 230.100006 and isinstance(message["value"], float)
    assert json.loads(got["n/ulong"])["value"] == 18446744073709551615
    assert json.loads(got["n/uints"])["value"] == [6553500000, 100000]
    assert json.loads(got["n/nan"])["value"] == "nan"
    # Every other member as it was: the payload with the value put back in quotes.
    payload = got["n/uint"]
    today = payload.replace('"value": 32768,', '"value": "32768",')
    assert today != payload
    assert re.fullmatch(r'\{"time": "[^"]+", "topic": "n/uint", "name": "uint", '
                        r'"value": "32768", "ip": "127.0.0.1", "port": \d+, "id": 1, "fc": 3, '
                        r'"address": \d+, "data_length": 1, ("custom_\d+_field": "", ){9}'
                        r'"custom_10_field": ""\}', today), today
