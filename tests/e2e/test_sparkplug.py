"""Sparkplug B end to end: the daemon as an edge node seen by a test host
whose payloads are decoded and encoded with the npm package
sparkplug-payload (tests/support/sparkplug_host.py). Births with every data
type, arrays and scaling; data by exception; the bdSeq of the will after a
SIGKILL and across a restart; the sequence number's wrap; rebirth on NCMD;
DCMD writes on a pymodbus slave and their refusals; DDEATH and DBIRTH as the
slave stops and starts; births that wait for the primary host's STATE."""

import signal
import struct

from dravink_harness import Subscriber, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon
from pymodbus_engine_slave import EngineSlave
from sparkplug_host import SparkplugHost, by_name

GROUP = "plant"
NODE = "gw1"
T = "dev/a"


def settings(broker, **more):
    return broker_settings(broker, mb_startup_delay=0, mb_timeout=300, sparkplug_group_id=GROUP,
                           sparkplug_edge_node_id=NODE, **more)


def device_id(slave):
    return f"127.0.0.1:{slave.port}"


def line(slave, name, fc, address, length="1", dtype="Integer", **kw):
    return mapping_line(T, name, slave.port, fc, address, length, dtype, **kw)


def words_of(fmt, *values):
    raw = struct.pack(">" + fmt, *values)
    return [int.from_bytes(raw[i:i + 2], "big") for i in range(0, len(raw), 2)]


def every_type_lines(slave):
    return [
        line(slave, "b", 1, 1, dtype="Boolean"),
        line(slave, "i", 3, 1),
        line(slave, "u", 3, 2, dtype="Unsigned Integer"),
        line(slave, "f", 3, 3, "2", "Float", order="Double Word", multiplier=2, offset=1),
        line(slave, "l", 3, 5, "4", "Long Integer", order="Quad Word"),
        line(slave, "ul", 3, 9, "4", "Unsigned Long Integer", order="Quad Word"),
        line(slave, "s", 3, 13, "2", "String", order="Word"),
        line(slave, "scaled", 3, 15, mqtt_type="Float", multiplier=0.1),
        line(slave, "ai", 3, 20, "1#3"),
        line(slave, "af", 3, 30, "2#2", "Float", order="Double Word"),
        line(slave, "ab", 1, 10, "1#4", "Boolean"),
        line(slave, "au", 3, 40, "1#2", "Unsigned Integer", multiplier=100000),
        line(slave, "as", 3, 50, "2#2", "String", order="Word"),
        line(slave, "sp", 3, 60),
        line(slave, "sp", 6, 60),
        line(slave, "only_w", 6, 61),
    ]


def fill_every_type(slave):
    slave.set("co", 0, 1)
    slave.set("hr", 0, 0xFFFE, 65535, *words_of("f", 25.0), *words_of("q", -5000000000),
              *words_of("Q", 2 ** 63 + 5), 0x4142, 0x4344, 123)
    slave.set("hr", 19, 1, 0xFFFF, 3)
    slave.set("hr", 29, *words_of("f", 1.0), *words_of("f", 2.0))
    slave.set("co", 9, 1, 0, 0, 1)
    slave.set("hr", 39, 65535, 2)
    slave.set("hr", 49, 0x6869, 0x0000, 0x796F, 0x0000)
    slave.set("hr", 59, 42)


def test_births_carry_every_type_array_and_scaling(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        fill_every_type(slave)
        start_daemon(ns, settings(broker), every_type_lines(slave))
        nbirth = host.wait("NBIRTH")
        assert nbirth, ns.log_text()
        topic, p = nbirth[0]
        assert topic == f"spBv1.0/{GROUP}/NBIRTH/{NODE}"
        assert p["seq"] == "0"
        node = by_name(p)
        assert node["bdSeq"]["datatype"] == 4 and node["bdSeq"]["value"] == "0"
        assert node["Node Control/Rebirth"]["value"] is False
        assert node["Node Control/Rebirth"]["datatype"] == 11
        assert node["Properties/Software Version"]["value"].startswith("dravink ")

        # The device is born once its first reads are answered, with the
        # values its entries publish.
        births = host.wait("DBIRTH", where=lambda t, p: all(
            m["value"] is not None for m in p["metrics"] if m["name"] != f"{T}/only_w"))
        assert births, host.messages("DBIRTH")
        topic, p = births[-1]
        assert topic == f"spBv1.0/{GROUP}/DBIRTH/{NODE}/{device_id(slave)}"
        m = by_name(p)
        want = {
            "b": (11, True), "i": (3, -2), "u": (7, 65535), "f": (10, 51.0),
            "l": (4, "-5000000000"), "ul": (8, str(2 ** 63 + 5)), "s": (12, "ABCD"),
            "scaled": (10, 12.3), "ai": (25, ["1", "-1", "3"]), "af": (31, [1.0, 2.0]),
            "ab": (32, [True, False, False, True]), "au": (29, ["6553500000", "200000"]),
            "as": (33, ["hi", "yo"]), "sp": (3, 42),
        }
        for name, (datatype, value) in want.items():
            got = m[f"{T}/{name}"]
            assert got["datatype"] == datatype, (name, got)
            assert got["value"] == value or (isinstance(value, float)
                                             and abs(got["value"] - value) < 1e-9), (name, got)
            assert got["alias"] and got["timestamp"], (name, got)
        assert m[f"{T}/only_w"]["value"] is None and m[f"{T}/only_w"]["datatype"] == 3
        assert len({x["alias"] for x in p["metrics"]}) == len(p["metrics"])
        # No JSON message goes out beside them.
        assert not [x for x in host.sub.snapshot() if not x[0].startswith("spBv1.0/")]
