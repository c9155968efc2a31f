"""Single values on their way to the device: read as the entry's MQTT data
type, unscaled, converted to its Modbus data type and written. Observed on the
registers and coils of a pymodbus slave and in the log."""

import re

import pytest

from pymodbus_write_slave import WriteRig, entry_line


def value_lines(port):
    def e(name, fc, address, length, modbus, mqtt, m=1, o=0, word="None"):
        return entry_line(port, "w/v", name, fc, address, length, modbus, mqtt, m, o, word)

    return [
        e("scaled", 6, 1, "1", "Integer", "Integer", 10, 5),
        e("third", 6, 2, "1", "Integer", "Integer", 0.3),
        e("to_float", 16, 3, "2", "Float", "Integer", 2, 0.5),
        e("from_float", 16, 5, "2", "Integer", "Float"),
        e("from_float_u", 16, 7, "2", "Unsigned Integer", "Float"),
        e("below_zero", 6, 9, "1", "Unsigned Integer", "Unsigned Integer", 0.5, 10),
        e("numeric", 6, 10, "1", "Integer", "Integer"),
        e("huge", 16, 11, "2", "Integer", "Integer"),
        e("label", 16, 21, "32", "String", "String", word="Word"),
        e("int_text", 16, 61, "4", "String", "Integer"),
        e("switch", 5, 1, "1", "Boolean", "Boolean"),
        e("unscaled", 5, 2, "1", "Boolean", "Float", 10),
    ]


@pytest.fixture(scope="module")
def rig(tmp_path_factory):
    with WriteRig(tmp_path_factory.mktemp("values"), value_lines) as r:
        yield r


def write(rig, name, value):
    rig.send_json("w/v", {"name": name, "value": value})


def test_whole_and_fractional_scaling(rig):
    rig.log_since_settle()
    write(rig, "scaled", 128)    # (128 - 5) / 10 = 12.3, in integers
    write(rig, "scaled", -126)   # -13.1
    write(rig, "third", 2)       # 2 / 0.3 = 6.67, in double: never 2 / 0
    write(rig, "to_float", 11)   # (11 - 0.5 toward zero = 10) / 2 = 5.0
    assert rig.settle() == [[6, 0, [12]], [6, 0, [0xFFF3]], [6, 1, [6]],
                            [16, 2, [0x0000, 0x40A0]]]
    log = rig.log_since_settle()
    assert any(line.endswith("[mqtt] recv: scaled=128, multiplier=10.000000, offset=5.000000")
               for line in log), log
    assert any(line.endswith("[modbus] write: scaled=12") for line in log)
    assert any(line.endswith("[modbus] write: scaled=-13") for line in log)
    assert any(line.endswith("[modbus] write: to_float=5.000000") for line in log)


def test_reals_pass_through_their_printed_form(rig):
    write(rig, "from_float", 7.9999999)
    write(rig, "from_float", 7.99)
    write(rig, "from_float_u", -1)
    write(rig, "below_zero", 3)  # (3 - 10) / 0.5 < 0
    assert rig.settle() == [[16, 4, [8, 0]], [16, 4, [7, 0]], [16, 6, [0xFFFF, 0xFFFF]],
                            [6, 8, [0]]]
    assert any(line.endswith("[modbus] write: from_float_u=4294967295")
               for line in rig.log_since_settle())


def test_boolean_readings(rig):
    # Each accepted reading, alternating, so that every one is a visible write.
    for value in [False, True, "0", 1, "false", "TRUE", 0, "1"]:
        write(rig, "switch", value)
    for value in [2, 1.0, "yes", None]:
        write(rig, "switch", value)
    assert rig.settle() == [[5, 0, [v]] for v in (0, 1, 0, 1, 0, 1, 0, 1)]
    # A Boolean device value is never scaled: 0.2 with multiplier 10 is on.
    write(rig, "unscaled", 0.2)
    assert rig.settle() == [[5, 1, [1]]]


def test_text_is_cut_after_63_characters(rig):
    text = "".join(chr(ord("A") + i % 26) for i in range(100))
    write(rig, "label", text)
    writes = rig.settle()
    assert len(writes) == 1 and writes[0][:2] == [16, 20]
    regs = writes[0][2]
    # Word order Word puts the text on the wire as written.
    data = b"".join(r.to_bytes(2, "big") for r in regs)
    assert data == text[:63].encode() + b"\0"
    assert any(f"[modbus] write: label=(string){text}" in line
               for line in rig.log_since_settle())


def test_values_that_cannot_be_written(rig):
    rig.log_since_settle()
    write(rig, "int_text", 5)
    write(rig, "numeric", "abc")
    assert rig.settle() == []
    log = rig.log_since_settle()
    assert any(line.endswith("[modbus] (int_text) incorrect modbus data type (int to string)")
               for line in log), log
    assert any(line.endswith("[mqtt] recv error: numeric='abc' is not a number")
               for line in log), log
    assert not [line for line in log if "[modbus] write:" in line], log


def test_numbers_beyond_the_reading_are_refused(rig):
    # Beyond the MQTT data type's range a number is refused, whatever two
    # registers would make of the reading's limit, and nothing reaches the
    # slave.
    rig.log_since_settle()
    write(rig, "huge", 99999999999)
    write(rig, "huge", "-99999999999999999999999999")
    assert rig.settle() == []
    log = rig.log_since_settle()
    for value in ("99999999999", "-1e+26"):
        # The range both the Integer reading and the registers hold.
        refusal = (f"[modbus] (huge) register value {value} is out of range for 2 registers "
                   "(-2147483648 to 2147483647), write refused (topic w/v)")
        assert sum(line.endswith(refusal) for line in log) == 1, (refusal, log)
    # Its limits themselves are taken.
    write(rig, "huge", 2147483647)
    write(rig, "huge", -2147483648)
    assert rig.settle() == [[16, 10, [0xFFFF, 0x7FFF]], [16, 10, [0x0000, 0x8000]]]


def test_values_beyond_the_registers_are_refused_not_wrapped(rig):
    write(rig, "numeric", 1234)
    assert rig.settle() == [[6, 9, [1234]]]
    rig.log_since_settle()
    write(rig, "numeric", 70000)   # would wrap to 4464
    write(rig, "numeric", -40000)  # would wrap to 25536
    write(rig, "numeric", 1e300)   # beyond the Integer reading itself
    assert rig.settle() == []
    assert rig.slave.dump()["hr"][9] == 1234
    log = rig.log_since_settle()
    for value in ("70000", "-40000", "1e+300"):
        refusal = (f"[modbus] (numeric) register value {value} is out of range for 1 register "
                   "(-32768 to 65535), write refused (topic w/v)")
        assert sum(line.endswith(refusal) for line in log) == 1, (refusal, log)
    assert not [line for line in log if "[modbus] write:" in line], log
    # Both ends of the range still go through, byte for byte as before.
    write(rig, "numeric", 65535)
    write(rig, "numeric", -32768)
    assert rig.settle() == [[6, 9, [0xFFFF]], [6, 9, [0x8000]]]



# Every integer reading and register count, refused alike beyond the MQTT
# data type's range, with the acknowledgement of the one-register case.
ACK = "gw/ack"


def range_lines(port):
    def e(name, fc, address, length, modbus, mqtt):
        return entry_line(port, "w/r", name, fc, address, length, modbus, mqtt)

    return [
        e("i1", 6, 1, "1", "Integer", "Integer"),
        e("i2", 16, 2, "2", "Integer", "Integer"),
        e("u2", 16, 4, "2", "Unsigned Integer", "Unsigned Integer"),
        e("l2", 16, 6, "2", "Integer", "Long Integer"),
        e("l4", 16, 8, "4", "Long Integer", "Long Integer"),
        e("ul4", 16, 12, "4", "Unsigned Long Integer", "Unsigned Long Integer"),
        e("f2", 16, 16, "2", "Float", "Integer"),
        e("f4", 16, 18, "4", "Float", "Unsigned Long Integer"),
        e("ua", 16, 22, "2#2", "Unsigned Integer", "Unsigned Integer"),
    ]


# What the refusal names the registers as.
HELD_IN = {"i1": "1 register", "i2": "2 registers", "u2": "2 registers", "l2": "2 registers",
           "ua": "2 registers", "l4": "4 registers", "ul4": "4 registers",
           "f2": "its MQTT data type", "f4": "its MQTT data type"}
# (entry, value beyond its MQTT data type, the number as the refusal names it
# (beyond 64 bits, as "%g" does), the element it names). Integers beyond 64
# bits go as text: the JSON reader takes no such integer.
BEYOND = [
    ("i1", 2147483648, "2147483648", ""), ("i1", "-2147483649", "-2147483649", ""),
    ("i2", 2147483648, "2147483648", ""), ("i2", -2147483649, "-2147483649", ""),
    ("i2", 1e300, "1e+300", ""),
    ("u2", 4294967296, "4294967296", ""), ("u2", 1e20, "1e+20", ""),
    ("u2", "-4294967297", "-4294967297", ""),
    ("l2", "9223372036854775808", "9223372036854775808", ""),
    ("l4", "9223372036854775808", "9223372036854775808", ""),
    ("l4", "-9223372036854775809", "-9223372036854775809", ""),
    ("l4", 1e19, "10000000000000000000", ""),
    ("ul4", "18446744073709551616", "1.84467e+19", ""),
    ("ul4", 1e20, "1e+20", ""), ("ul4", "99999999999999999999999", "1e+23", ""),
    ("f2", 1e10, "10000000000", ""), ("f2", -2147483649, "-2147483649", ""),
    ("f4", "18446744073709551616", "1.84467e+19", ""), ("f4", 1e20, "1e+20", ""),
    ("ua", [1, 4294967296], "4294967296", "array_idx=1, "),
    ("ua", [1e20, 2], "1e+20", "array_idx=0, "),
]


@pytest.fixture(scope="module")
def acked(tmp_path_factory):
    from dravink_harness import Subscriber

    with WriteRig(tmp_path_factory.mktemp("range"), range_lines,
                  {"write_ack_topic": ACK}) as r:
        r.acks = Subscriber(r.broker.port, topics=(ACK,))
        try:
            yield r
        finally:
            r.acks.close()


def acks_of(rig, first_id, count):
    from dravink_daemon import values
    from dravink_harness import wait_until

    def got():
        answers = {a.get("id"): a for a in values(rig.acks, ACK)}
        wanted = [answers.get(first_id + n) for n in range(count)]
        return wanted if all(wanted) else None

    return wait_until(got, 10) or values(rig.acks, ACK)


def test_numbers_beyond_the_mqtt_type_are_refused_for_every_type_and_count(acked):
    acked.log_since_settle()
    for n, (name, value, _, _) in enumerate(BEYOND):
        acked.send_json("w/r", {"name": name, "value": value, "id": n})
    # Nothing reaches the slave.
    assert acked.settle() == []
    log = acked.log_since_settle()
    for name, value, number, at in BEYOND:
        register = "register " if HELD_IN[name].endswith(("register", "registers")) else ""
        refusal = (f"[modbus] ({name}) {at}{register}value {number} is out of range for "
                   f"{HELD_IN[name]} (")
        lines = [line for line in log if refusal in line
                 and line.endswith("), write refused (topic w/r)")]
        assert len(lines) == 1, (name, value, refusal, log)
    assert not [line for line in log if "[modbus] write:" in line], log
    for (name, value, _, _), ack in zip(BEYOND, acks_of(acked, 0, len(BEYOND))):
        assert ack == {"name": name, "value": value, "ok": False, "id": ack["id"],
                       "error": {"kind": "out of range",
                                 "text": "the value does not fit the entry's registers"}}, ack
    # The limits themselves are written.
    for name, value in [("u2", 4294967295), ("l4", "-9223372036854775808"),
                        ("ul4", "18446744073709551615"), ("f2", 2147483647)]:
        acked.send_json("w/r", {"name": name, "value": value})
    assert acked.settle() == [[16, 3, [0xFFFF, 0xFFFF]], [16, 7, [0, 0, 0, 0x8000]],
                              [16, 11, [0xFFFF] * 4], [16, 15, [0x0000, 0x4F00]]]


def test_the_refusal_names_a_range_that_excludes_the_number(acked):
    acked.log_since_settle()
    # Other numbers than the cases above, whose identical lines within a
    # second the log would fold.
    for name, value in [("i2", 2147483649), ("l4", "9223372036854775809"), ("l4", 2e19)]:
        acked.send_json("w/r", {"name": name, "value": value})
    assert acked.settle() == []
    refusals = [re.search(r"value (\S+) is out of range for .* \((-?\d+) to (\d+)\), write "
                          r"refused", line) for line in acked.log_since_settle()]
    named = [(float(m.group(1)), int(m.group(2)), int(m.group(3))) for m in refusals if m]
    assert len(named) == 3
    assert [n for n in named if n[1] <= n[0] <= n[2]] == [], named
