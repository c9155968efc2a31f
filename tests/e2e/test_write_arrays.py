"""Array writes: a JSON array written to a run of registers or coils in one
request, element by element, or not at all. Observed on a pymodbus slave and
in the log."""

import pytest

from pymodbus_write_slave import WriteRig, entry_line


def array_lines(port):
    def e(name, fc, address, length, modbus, mqtt, word="None"):
        return entry_line(port, "w/a", name, fc, address, length, modbus, mqtt, word_order=word)

    return [
        e("floats", 16, 1, "2#3", "Float", "Float"),
        e("frame", 16, 11, "2#2", "Unsigned Integer", "Unsigned Integer", "DWord-Frame"),
        e("texts", 16, 101, "10#100", "String", "String"),
        e("coils", 15, 1, "1#4", "Boolean", "Boolean"),
    ]


@pytest.fixture(scope="module")
def rig(tmp_path_factory):
    with WriteRig(tmp_path_factory.mktemp("arrays"), array_lines) as r:
        yield r


def write(rig, name, value):
    rig.send_json("w/a", {"name": name, "value": value})


def test_float_array_fills_the_registers_in_one_request(rig):
    write(rig, "floats", [1.5, 2, "3"])
    # Three singles, each with its low half in the lower register.
    assert rig.settle() == [[16, 0, [0x0000, 0x3FC0, 0x0000, 0x4000, 0x0000, 0x4040]]]
    assert rig.slave.dump()["hr"][:6] == [0x0000, 0x3FC0, 0x0000, 0x4000, 0x0000, 0x4040]


def test_word_order_applies_to_each_element(rig):
    write(rig, "frame", [0x11223344, 0xAABBCCDD])
    # DWord-Frame: the lower register has the two most significant bytes,
    # the most significant one as its low byte.
    assert rig.settle() == [[16, 10, [0x2211, 0x4433, 0xBBAA, 0xDDCC]]]


def test_coil_array(rig):
    write(rig, "coils", [True, 0, "FALSE", 1])
    assert rig.settle() == [[15, 0, [1, 0, 0, 1]]]


def test_rejected_arrays_write_nothing(rig):
    rig.log_since_settle()
    write(rig, "floats", [1, 2])
    write(rig, "floats", 7)
    write(rig, "floats", [1])
    write(rig, "floats", [1, None, 3])
    write(rig, "coils", [True, 2, 0, 1])
    write(rig, "texts", ["t"] * 100)  # element 99 would end at byte 2000
    assert rig.settle() == []
    log = rig.log_since_settle()
    tails = ["[mqtt] write: array size (2) != 3",
             "[mqtt] write: not array value",
             "[mqtt] write: array size <=1",
             "[mqtt] recv error: array_idx=1, coils=0, multiplier=1.000000, offset=0.000000",
             "[modbus] (texts) incorrect string length 2000 (string to string)"]
    for tail in tails:
        assert any(line.endswith(tail) for line in log), (tail, log)
    # The null element leaves no line; elements 0 to 98 of the texts were converted.
    assert any(line.endswith("[mqtt] recv: array_idx=98, texts=t") for line in log)
    null_lines = [line for line in log if "array_idx=1, floats" in line]
    assert null_lines == [], null_lines
