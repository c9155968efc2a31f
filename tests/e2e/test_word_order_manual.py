"""The word-order table of docs/mapping.md, row by row, against a real slave.

Each row names a layout as a device manual does (letters in wire order, A the
most significant byte) and the word order to choose. For every row the slave
holds a value laid out that way; the entry with the chosen word order must
publish the value itself. For a row that says no word order reads it, entries
with each of the five word orders must all publish something else. The table
is read from the document, so the document cannot drift from what the daemon
does.
"""

import re
import struct

from dravink_harness import REPO, Subscriber, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave

DOC = REPO / "docs" / "mapping.md"
ROW = re.compile(r"^\| (16|32|64)-bit \(\d registers?\) \| `([A-H]+)` \| [^|]* \| (.+) \|$")
ORDERS = ("None", "Word", "Double Word", "Double Word - Frame", "Quad Word")

# The value each width carries, its Modbus and MQTT data type, and its bytes
# most significant first. Every byte differs, so any other layout reads another value.
VALUES = {
    16: ("Unsigned Integer", 0xA1B2, struct.pack(">H", 0xA1B2)),
    32: ("Float", 123.456, struct.pack(">f", 123.456)),
    64: ("Float", 1234.5678, struct.pack(">d", 1234.5678)),
}


def table_rows():
    """(bits, letters, word order or None) for every row of the table."""
    rows = []
    for line in DOC.read_text().splitlines():
        m = ROW.match(line)
        if m:
            choice = re.fullmatch(r"`([^`]+)`", m.group(3))
            rows.append((int(m.group(1)), m.group(2), choice.group(1) if choice else None))
    return rows


def registers(bits, letters):
    """The registers a device holding the width's value in this layout sends."""
    big_endian = VALUES[bits][2]
    wire = bytes(big_endian[ord(c) - ord("A")] for c in letters)
    return [wire[i] << 8 | wire[i + 1] for i in range(0, len(wire), 2)]


def published(bits):
    """The value as the daemon publishes it: "%u" for an unsigned integer, "%f"
    for a float (a 32-bit float widened to double first)."""
    dtype, value, raw = VALUES[bits]
    if dtype == "Float":
        return "%f" % struct.unpack(">f" if bits == 32 else ">d", raw)[0]
    return str(value)


def test_every_row_of_the_manual_table(ns, broker):
    rows = table_rows()
    assert len(rows) >= 12, f"the word-order table of {DOC} was not found"
    cases = []  # (topic, row, word order)
    with EngineSlave() as slave:
        csv = []
        for n, (bits, letters, choice) in enumerate(rows):
            address = 1 + 4 * n
            slave.set("hr", address - 1, *registers(bits, letters))
            dtype = VALUES[bits][0]
            for order in [choice] if choice else ORDERS:
                topic = f"wo/{n}/{order.replace(' ', '')}"
                csv.append(mapping_line(topic, letters, slave.port, 3, address, length=bits // 16,
                                        dtype=dtype, order=order, poll=200))
                cases.append((topic, (bits, letters, choice), order))
        sub = Subscriber(broker.port, topics=("wo/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
            assert wait_until(lambda: all(values(sub, t) for t, _, _ in cases), 20), \
                [t for t, _, _ in cases if not values(sub, t)]
            wrong = []
            for topic, (bits, letters, choice), order in cases:
                got = values(sub, topic)[0]["value"]
                if (got == published(bits)) != (choice is not None):
                    wrong.append(f"{bits}-bit {letters} read with {order}: {got}")
            assert not wrong, f"expected {[published(b) for b in VALUES]}: " + "; ".join(wrong)
        finally:
            sub.close()
