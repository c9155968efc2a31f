"""Sparkplug B end to end: the daemon as an edge node seen by a test host
whose payloads are decoded and encoded with the npm package
sparkplug-payload (tests/support/sparkplug_host.py). Births with every data
type, arrays and scaling; data by exception; the bdSeq of the will after a
SIGKILL and across a restart; the sequence number's wrap; rebirth on NCMD;
DCMD writes on a pymodbus slave and their refusals; DDEATH and DBIRTH as the
slave stops and starts; births that wait for the primary host's STATE."""

import base64
import signal
import struct

from dravink_harness import wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, write_files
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


def seqs(host):
    """The sequence numbers of every message after the first NBIRTH, in order."""
    out = []
    for _, kind, p in host.all():
        if kind == "NBIRTH":
            out = []
        if kind != "NDEATH":
            assert "seq" in p, (kind, p)
            out.append(int(p["seq"]))
    return out


def test_data_by_exception_and_continuous_seq(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        slave.set("hr", 0, 1, 2, 3)
        csv = [line(slave, n, 3, a, poll=100, on_change="yes") for n, a in
               (("x", 1), ("y", 2), ("z", 3))]
        start_daemon(ns, settings(broker), csv)
        assert host.wait("DBIRTH")
        alias = {m["name"]: m["alias"] for m in host.messages("DBIRTH")[-1][1]["metrics"]}
        base = len(host.messages("DDATA"))
        slave.set("hr", 1, 20)
        got = host.wait("DDATA", base + 1)
        assert got, host.all()
        _, p = got[base]
        # Only the changed metric, by alias, without its name.
        assert [(m["alias"], m["value"]) for m in p["metrics"]] == [(alias[f"{T}/y"], 20)]
        assert "name" not in p["metrics"][0] and p["metrics"][0]["datatype"] == 3
        # Nothing else changed, so nothing else is sent (five reads of each).
        ns.wait_for_log(r"\[modbus\] .*address=3", timeout=5)
        assert not wait_until(lambda: len(host.messages("DDATA")) > base + 1, 0.5)
        s = seqs(host)
        assert s == list(range(len(s))), s


def test_seq_wraps_after_255(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        csv = [line(slave, f"v{i}", 3, i + 1, poll=20) for i in range(6)]
        start_daemon(ns, settings(broker), csv)
        assert wait_until(lambda: len(seqs(host)) > 300, 60), len(seqs(host))
        s = seqs(host)
        assert s[:300] == [i % 256 for i in range(300)], s[:300]


def test_ndeath_will_has_bdseq_of_nbirth_and_restart_increments(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        csv = [line(slave, "x", 3, 1)]
        run = start_daemon(ns, settings(broker), csv)
        first = host.wait("NBIRTH")
        assert first
        bdseq = by_name(first[0][1])["bdSeq"]["value"]
        run.signal(signal.SIGKILL)
        deaths = host.wait("NDEATH")
        assert deaths, host.all()
        topic, p = deaths[0]
        assert topic == f"spBv1.0/{GROUP}/NDEATH/{NODE}"
        assert by_name(p)["bdSeq"]["value"] == bdseq
        assert p.get("seq") is None
        start_daemon(ns, settings(broker), csv)
        again = host.wait("NBIRTH", 2)
        assert len(again) == 2, host.all()
        assert int(by_name(again[1][1])["bdSeq"]["value"]) == (int(bdseq) + 1) % 256
        assert ns.host_tmp("dravink/sparkplug_bdseq").read_text() == str(int(bdseq) + 1)


def test_ncmd_rebirth_publishes_every_birth_again(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        slave.set("hr", 0, 7)
        start_daemon(ns, settings(broker), [line(slave, "x", 3, 1, poll=200)])
        assert host.wait("DBIRTH")
        bdseq = by_name(host.messages("NBIRTH")[0][1])["bdSeq"]["value"]
        host.command("NCMD", [{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}])
        assert host.wait("NBIRTH", 2) and host.wait("DBIRTH", 2), host.all()
        nb = host.messages("NBIRTH")[1][1]
        assert nb["seq"] == "0" and by_name(nb)["bdSeq"]["value"] == bdseq
        assert by_name(host.messages("DBIRTH")[1][1])[f"{T}/x"]["value"] == 7
        ns.wait_for_log(r"\[sparkplug\] NCMD: rebirth requested")


def test_dcmd_writes_the_slave_and_the_new_value_follows(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        # Scaled both ways: 42 is written as 21 and read back as 42.
        csv = [line(slave, "sp", 3, 60, poll=100, on_change="yes", multiplier=2),
               line(slave, "sp", 6, 60, multiplier=2),
               line(slave, "r", 3, 61, poll=100)]
        start_daemon(ns, settings(broker, write_ack_topic="gw/ack"), csv)
        assert host.wait("DBIRTH")
        dev = device_id(slave)
        host.command("DCMD", [{"name": f"{T}/sp", "type": "Int32", "value": 42}], device=dev)
        assert wait_until(lambda: [6, 59, [21]] in slave.writes(), 10), slave.writes()
        # The register's new value comes back in a data message.
        alias = by_name(host.messages("DBIRTH")[-1][1])[f"{T}/sp"]["alias"]
        assert host.wait("DDATA", where=lambda t, p: any(
            m["alias"] == alias and m["value"] == 42 for m in p["metrics"])), host.all()
        acks = [m for m in host.sub.snapshot() if m[0] == "gw/ack"]
        assert wait_until(lambda: [m for m in host.sub.snapshot() if m[0] == "gw/ack"], 5)

        # Refused: unknown metric, read-only metric, wrong type; nothing written.
        before = len(slave.writes())
        host.command("DCMD", [{"name": f"{T}/nope", "type": "Int32", "value": 1}], device=dev)
        host.command("DCMD", [{"name": f"{T}/r", "type": "Int32", "value": 1}], device=dev)
        host.command("DCMD", [{"name": f"{T}/sp", "type": "String", "value": "1"}], device=dev)
        ns.wait_for_log(r"\[sparkplug\] DCMD .*: unknown metric 'dev/a/nope': refused")
        ns.wait_for_log(r"\[sparkplug\] DCMD .*: metric 'dev/a/r' is read-only: refused")
        ns.wait_for_log(r"\[sparkplug\] DCMD .*: metric 'dev/a/sp' takes data type 3, "
                        r"not data type 12: refused")
        assert wait_until(lambda: len([m for m in host.sub.snapshot() if m[0] == "gw/ack"]) >= 4,
                          5), acks
        import json
        answers = [json.loads(m[1]) for m in host.sub.snapshot() if m[0] == "gw/ack"]
        assert answers[0]["ok"] is True and answers[0]["name"] == f"{T}/sp"
        assert [a["error"]["kind"] for a in answers[1:4]] == [
            "unknown name", "not writable", "type mismatch"], answers
        assert len(slave.writes()) == before


def test_dcmd_array_write(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        csv = [line(slave, "arr", 3, 20, "1#3", poll=200), line(slave, "arr", 16, 20, "1#3")]
        start_daemon(ns, settings(broker), csv)
        assert host.wait("DBIRTH")
        elements = struct.pack("<qqq", 1, -1, 3)
        host.command("DCMD", [{"name": f"{T}/arr", "datatype": 25,
                               "bytes": base64.b64encode(elements).decode()}],
                     device=device_id(slave))
        assert wait_until(lambda: [16, 19, [1, 65535, 3]] in slave.writes(), 10), slave.writes()
        assert host.wait("DDATA", where=lambda t, p: p["metrics"][0]["value"] == ["1", "-1", "3"])


def test_clean_stop_publishes_ndeath_and_the_restart_takes_the_next_bdseq(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        csv = [line(slave, "x", 3, 1)]
        run = start_daemon(ns, settings(broker), csv)
        assert host.wait("NBIRTH")
        run.signal(signal.SIGTERM)
        deaths = host.wait("NDEATH")
        assert deaths and by_name(deaths[0][1])["bdSeq"]["value"] == "0", host.all()
        run.wait(10)
        start_daemon(ns, settings(broker), csv)
        births = host.wait("NBIRTH", 2)
        assert len(births) == 2 and by_name(births[1][1])["bdSeq"]["value"] == "1", host.all()


def test_reload_ends_the_session_with_ndeath_and_births_the_new_table(ns, broker):
    """SIGHUP: the session ends with the node's own NDEATH, the new session
    takes the next bdSeq, and its DBIRTH lists the new table's metrics;
    settings without a group id then turn the node off: JSON again."""
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        slave.set("hr", 0, 5, 7)
        run = start_daemon(ns, settings(broker), [line(slave, "x", 3, 1, poll=200)])
        assert host.wait("DBIRTH"), host.all()
        write_files(ns, settings(broker), [line(slave, "x", 3, 1, poll=200),
                                           line(slave, "y", 3, 2, poll=200)])
        run.signal(signal.SIGHUP)
        assert ns.wait_for_log(r"\[cfg\] reloaded: ", timeout=15), ns.log_text()
        deaths = host.wait("NDEATH")
        assert deaths and by_name(deaths[0][1])["bdSeq"]["value"] == "0", host.all()
        births = host.wait("NBIRTH", 2)
        assert len(births) == 2 and by_name(births[1][1])["bdSeq"]["value"] == "1", host.all()
        reborn = host.wait("DBIRTH", where=lambda t, p: f"{T}/y" in by_name(p))
        assert reborn and by_name(reborn[-1][1])[f"{T}/y"]["value"] == 7, host.all()

        write_files(ns, broker_settings(broker, mb_startup_delay=0, mb_timeout=300),
                    [line(slave, "x", 3, 1, poll=200)])
        run.signal(signal.SIGHUP)
        assert ns.wait_for_log(r"\[cfg\] reloaded: ", count=2, timeout=15), ns.log_text()
        assert wait_until(lambda: [m for m in host.sub.snapshot() if m[0] == T], 10), \
            host.sub.snapshot()[-5:]
        assert run.running()


def test_ddeath_and_dbirth_follow_the_slave(ns, broker):
    slave = EngineSlave()
    try:
        with SparkplugHost(broker.port, GROUP, NODE) as host:
            slave.set("hr", 0, 5)
            start_daemon(ns, settings(broker), [line(slave, "x", 3, 1, poll=200)])
            assert host.wait("DBIRTH")
            slave.stop()
            deaths = host.wait("DDEATH")
            assert deaths, host.all()
            assert deaths[0][0] == f"spBv1.0/{GROUP}/DDEATH/{NODE}/{device_id(slave)}"
            slave.start()
            slave.set("hr", 0, 6)
            assert host.wait("DBIRTH", 2, timeout=30), host.all()
            assert by_name(host.messages("DBIRTH")[1][1])[f"{T}/x"]["value"] in (5, 6)
            s = seqs(host)
            assert s == list(range(len(s))), s
    finally:
        slave.stop()


def test_births_wait_for_the_primary_hosts_state(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        start_daemon(ns, settings(broker, sparkplug_primary_host="scada"),
                     [line(slave, "x", 3, 1, poll=200)])
        ns.wait_for_log(r"\[mqtt\] connected\.")
        ns.wait_for_log(r"\[modbus\]|\[mqtt\] .*subscribe_cb", timeout=10)
        assert not host.wait("NBIRTH", timeout=2)
        host.state("scada", True, 1000)
        assert host.wait("NBIRTH") and host.wait("DBIRTH"), host.all()
        # Offline: data stops; online again: new births.
        host.state("scada", False, 2000)
        ns.wait_for_log(r"\[sparkplug\] primary host offline")
        host.state("scada", True, 3000)
        assert host.wait("NBIRTH", 2), host.all()
        # A STATE older than the latest one is ignored: data goes on.
        data = len(host.messages("DDATA"))
        host.state("scada", False, 1500)
        ns.wait_for_log(r"\[sparkplug\] STATE older than the latest \(timestamp 1500\): ignored")
        assert host.wait("DDATA", data + 2), host.all()
        assert len(host.messages("NBIRTH")) == 2


def test_held_data_goes_out_after_the_births_as_historical(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        start_daemon(ns, settings(broker, buffer_messages=1000),
                     [line(slave, "x", 3, 1, poll=100, on_change="yes")])
        assert host.wait("DBIRTH")
        host.close()
        broker.stop()
        ns.wait_for_log(r"\[mqtt\] disconnected\.")
        for v in (11, 12, 13):
            slave.set("hr", 0, v)
            ns.wait_for_log(rf"data=0x{v:04x}->0x{v:04x}", timeout=5)
        broker.start()
        with SparkplugHost(broker.port, GROUP, NODE) as again:
            assert again.wait("DDATA", 3, timeout=30, where=lambda t, p: p["metrics"][0].get(
                "isHistorical")), again.all()
            kinds = [k for _, k, _ in again.all()]
            assert kinds[:2] == ["NBIRTH", "DBIRTH"], kinds
            hist = [p["metrics"][0]["value"] for _, p in again.messages("DDATA")
                    if p["metrics"][0].get("isHistorical")]
            assert hist == [11, 12, 13], hist


def test_custom_messages_give_way_with_a_line(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        slave.set("hr", 0, 3)
        start_daemon(ns, settings(broker, cust_msg_enable=1, cust_msg_rule1=2,
                                  cust_msg_topic1="c/t", cust_msg_content1="eA=="),
                     [line(slave, "x", 3, 1, poll=200)])
        ns.wait_for_log(r"\[cfg\] cust_msg_enable=1 is ignored: Sparkplug B \(sparkplug_group_id\) "
                        r"publishes instead")
        assert host.wait("DDATA"), host.all()
        assert not [m for m in host.sub.snapshot() if m[0] == "c/t"]
        assert not log_lines(ns, r"customize message enabled")


def test_deadband_heartbeat_and_status_keep_working(ns, broker):
    with EngineSlave() as slave, SparkplugHost(broker.port, GROUP, NODE) as host:
        slave.set("hr", 0, 100, 50)
        csv = [line(slave, "band", 3, 1, poll=100, on_change="yes", deadband=5),
               line(slave, "beat", 3, 2, poll=100, on_change="yes", heartbeat=1)]
        start_daemon(ns, settings(broker, status_topic="gw/status"), csv)
        born = host.wait("DBIRTH", where=lambda t, p: by_name(p)[f"{T}/band"]["value"] == 100)
        assert born, host.all()
        alias = {m["name"]: m["alias"] for m in born[-1][1]["metrics"]}

        def values(name):
            return [m["value"] for _, p in host.messages("DDATA") for m in p["metrics"]
                    if m["alias"] == alias[f"{T}/{name}"]]

        slave.set("hr", 0, 103)  # within the deadband of the 100 last sent: not sent
        ns.wait_for_log(r"data=0x0067->0x0067")
        slave.set("hr", 0, 106)  # 6 from it
        assert wait_until(lambda: values("band") == [106], 5), values("band")
        # The unchanged value is sent again once a second.
        assert wait_until(lambda: len(values("beat")) >= 3, 6), values("beat")
        assert set(values("beat")) == {50}
        assert [m for m in host.sub.snapshot() if m[0] == "gw/status" and m[1] == b"online"]
