"""Inbound custom messages write the slave's registers: the setpoint and
mode example, an extra member, the digit check, the leading-part lookup,
arrays and their comma count, two matching slots, the bare template, and a
bad text that writes nothing. Observed on a pymodbus slave."""

import pytest

from custom_messages import BARRIER_SLOT, custom_settings
from pymodbus_write_slave import WriteRig, entry_line

SLOTS = custom_settings(
    (3, "plant/in", "{'sp': %setpoint%, 'mode': '%mode%'}"),
    (3, "plant/v", "{'v':%temp%}"),
    (3, "plant/a", "{\n  'vals': [ %vals% ]\n}"),
    (3, "twin/#", "%setpoint%"),
    (3, "twin/in", "%setpoint%"),
    (3, "bare", "%temp%"),
    (0, "plant/in", "%setpoint%"),  # not an inbound rule: takes no part here
    BARRIER_SLOT,
)
SUBSCRIBED = 7  # the distinct topics of rule 3


def lines(port):
    def e(name, fc, address, length="1", modbus="Integer", mqtt="Integer", word="None"):
        return entry_line(port, "unused/topic", name, fc, address, length, modbus, mqtt,
                          word_order=word)

    return [
        e("setpoint", 6, 1),
        e("mode", 16, 11, "4", "String", "String", word="Word"),
        e("temperature", 6, 3),  # before temp: the keyword temp selects it
        e("temp", 6, 4),
        e("vals", 16, 21, "1#3"),
    ]


@pytest.fixture
def rig(tmp_path):
    with WriteRig(tmp_path, lines, SLOTS, subscriptions=SUBSCRIBED) as r:
        yield r


def test_templates_write_the_registers(rig):
    rig.send("plant/in", "{'sp':42,'mode':'auto'}")
    # The template's spaces do not matter, nor do the payload's outside quotes.
    rig.send("plant/in", "{ 'sp' : 43 ,\n 'mode' : 'on' }")
    # An extra member at the end: no match, nothing written.
    rig.send("plant/in", "{'sp':44,'mode':'auto','x':1}")
    assert rig.settle() == [[6, 0, [42]], [16, 10, [0x6175, 0x746F, 0, 0]],
                            [6, 0, [43]], [16, 10, [0x6F6E, 0, 0, 0]]]
    log = rig.log_since_settle()
    for line in ["[mqtt cust] got message '{'sp':42,'mode':'auto'}' for topic 'plant/in'",
                 "[mqtt cust] str1 [{'sp':%setpoint%,'mode':'%mode%'}]",
                 "[mqtt cust] got message '42' for keyword 'setpoint'",
                 "[mqtt cust] recv: setpoint=42, multiplier=1.000000, offset=0.000000",
                 "[mqtt cust] recv: mode=auto",
                 "[mqtt cust] str2 [{'sp':44,'mode':'auto','x':1}]"]:
        assert any(line in entry for entry in log), (line, log)

    # The digit check, and the keyword temp selecting temperature.
    rig.send("plant/v", "{'v':-3.5}")
    rig.send("plant/v", "{'v':3e2}")
    rig.send("plant/v", "{'v':12.7}")
    assert rig.settle() == [[6, 2, [0xFFFD]], [6, 2, [12]]]

    # Arrays: one request for the whole run; a wrong comma count matches nothing.
    rig.send("plant/a", "{'vals':[1,2,3]}")
    rig.send("plant/a", "{'vals':[1,2]}")
    rig.send("plant/a", "{'vals':[4,x,6]}")
    rig.send("plant/a", "{'vals': [7, 8, 9]}")
    assert rig.settle() == [[16, 20, [1, 2, 3]], [16, 20, [7, 8, 9]]]

    # Two slots whose topics both match: both write.
    rig.send("twin/in", "5")
    assert rig.settle() == [[6, 0, [5]], [6, 0, [5]]]

    # The bare template: the whole payload up to a comma, quote or brace,
    # and nothing may follow.
    rig.send("bare", "17")
    rig.send("bare", "18,5")
    rig.send("bare", "19}")
    assert rig.settle() == [[6, 2, [17]]]


def test_bad_text_writes_nothing_and_is_logged(rig):
    rig.log_since_settle()
    for payload in ["{'sp':'42','mode':'auto'}", "{'sp':42,'mode':'auto", "{'sp':,'mode':'a'}",
                    "{'sp':x,'mode':'7'}", "garbage", "{'v':}"]:
        rig.send("plant/in", payload)
    # Only the fourth matches; its setpoint is no number, its mode is a text.
    assert rig.settle() == [[16, 10, [0x3700, 0, 0, 0]]]
    log = rig.log_since_settle()
    got = [line for line in log if "[mqtt cust] got message '" in line and "plant/in" in line]
    assert len(got) == 6, log
    assert any("[mqtt cust] str2 [garbage]" in line for line in log), log
    # A JSON write request in the standard form is not acted on.
    rig.send("plant/in", '{"name": "setpoint", "value": 9}')
    assert rig.settle() == []
