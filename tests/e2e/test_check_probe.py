"""dravink-check --probe against real slaves: a CDAB float configured as
Double Word is flagged and the right order shown, a 32-bit counter and a
text read right are not; the exit status; only read requests reach the
slave; a device that does not answer costs at most the time given. The
checker runs as it is, outside a namespace, when it only connects to slaves
on 127.0.0.1; on a serial line it runs in a case's namespace, where a pty
is /dev/ttyS0."""

import json
import struct
import subprocess
import time

import pytest

from dravink_harness import DaemonRun, bin_path, scaled
from dravink_daemon import CONFIG, CSV, mapping_line
from fault_slave import RtuFaultSlave, TcpFaultSlave
from pymodbus_engine_slave import EngineSlave


def probe(tmp_path, csv_lines, *args, settings=None):
    csv = tmp_path / "config.csv"
    csv.write_text("\n".join(csv_lines) + "\n")
    keys = {"csv_file": str(csv), "mqtt_host": "127.0.0.1", **(settings or {})}
    ini = tmp_path / "config"
    ini.write_text("[CFG_INFO]\n" + "".join(f"{k}={v}\n" for k, v in keys.items()))
    started = time.monotonic()
    p = subprocess.run([str(bin_path("dravink-check")), "-c", str(ini), "--probe", *args],
                       capture_output=True, text=True, timeout=120)
    return p, time.monotonic() - started


def f32_words(x):
    return struct.unpack(">2H", struct.pack(">f", x))


@pytest.fixture
def meter():
    """A slave holding a CDAB 230.1, a counter of 70000 high word first and
    the text "Pump 1" (wire bytes in reading order)."""
    with EngineSlave() as s:
        high, low = f32_words(230.1)
        s.set("hr", 0, low, high)
        s.set("hr", 10, 0x0001, 0x1170)
        s.set("hr", 20, 0x5075, 0x6D70, 0x2031)
        s.set("hr", 30, 1234)
        yield s


def meter_lines(port):
    return [
        mapping_line("m/v", "voltage", port, 3, 1, "2", "Float", "Double Word", mqtt_type="Float"),
        mapping_line("m/c", "energy", port, 3, 11, "2", "Unsigned Integer", "Double Word",
                     mqtt_type="Unsigned Long Integer"),
        mapping_line("m/t", "label", port, 3, 21, "3", "String", "Word"),
        # A written register: read back with function code 3, never written.
        mapping_line("m/w", "setpoint", port, 6, 31, "1", "Integer", "None"),
    ]


def test_wrong_word_order_is_flagged_the_right_one_shown_and_nothing_written(tmp_path, meter):
    p, _ = probe(tmp_path, meter_lines(meter.port), "--json")
    r = json.loads(p.stdout)
    entries = {e["name"]: e for e in r["probe"]["entries"]}
    assert r["probe"]["devices"][0]["read"] == 4, p.stdout

    voltage = entries["voltage"]["values"][0]
    high, low = f32_words(230.1)
    assert voltage["registers"] == [f"{low:04x}", f"{high:04x}"]
    assert voltage["published"] == "0.000000"
    assert "zero from non-zero registers" in voltage["flags"]
    assert any("useful range" in f for f in voltage["flags"]), voltage["flags"]
    assert voltage["plausible"] == ["None", "Quad Word"]
    by_order = {tuple(d["word_orders"]): d for d in voltage["decodings"]}
    configured = by_order[("Double Word",)]
    assert configured["configured"] and 1e-24 < configured["float"] < 1e-22
    right = by_order[("None", "Quad Word")]
    assert not right["configured"] and right["float_flags"] == []
    assert abs(right["float"] - 230.1) < 1e-4
    assert len(voltage["decodings"]) == 4

    energy = entries["energy"]["values"][0]
    assert (energy["published"], energy["flags"], energy["plausible"]) == ("70000", [], [])
    label = entries["label"]["values"][0]
    assert (label["published"], label["flags"]) == ("Pump 1", [])
    texts = {tuple(d["word_orders"]): d["text"] for d in label["decodings"]}
    assert texts[("Word",)] == "Pump 1"
    setpoint = entries["setpoint"]
    assert (setpoint["fc"], setpoint["read_fc"], setpoint["values"][0]["published"]) == (6, 3, 1234)

    # One warning, on the voltage's line; exit status 1: something to look at.
    probe_findings = [f for f in r["findings"] if f["area"] == "probe"]
    assert [(f["severity"], f["line"]) for f in probe_findings] == [("warning", 1)], r["findings"]
    assert "plausible in None, Quad Word (230.100006)" in probe_findings[0]["message"]
    assert p.returncode == 1
    # Only reads reached the slave: one per entry, no write.
    assert meter.writes() == []
    assert meter.reads() == 4


def test_the_text_report_marks_the_configured_reading(tmp_path, meter):
    p, _ = probe(tmp_path, meter_lines(meter.port))
    out = p.stdout
    assert 'probe: line 1 "voltage"' in out, out
    rows = [line for line in out.splitlines() if line.endswith("Double Word") and "!" in line]
    assert rows and rows[0].lstrip().startswith("*") and "[1.5950" in rows[0], out
    assert any(line.rstrip().endswith("None, Quad Word") and " 230.100006 " in line
               for line in out.splitlines()), out
    assert "fc 6 (read with fc 3)" in out
    assert p.returncode == 1
    assert meter.writes() == []


def test_a_silent_device_costs_at_most_the_time_given(tmp_path):
    with TcpFaultSlave() as slave:
        slave.set(0, 0x4148, 0)  # 12.5 in Double Word
        slave.unit_mode(2, "silent")
        slave.unit_mode(3, "silent")
        lines = [
            mapping_line("u/a", "a2", slave.port, 3, 1, "2", "Float", "Double Word", unit=2),
            mapping_line("u/b", "b2", slave.port, 3, 3, "1", unit=2),
            mapping_line("u/c", "c3", slave.port, 3, 1, "1", unit=3),
            mapping_line("u/d", "d1", slave.port, 3, 1, "2", "Float", "Double Word", unit=1),
        ]
        p, took = probe(tmp_path, lines, "--json", "--probe-time", "1.5",
                        settings={"mb_timeout": 1000})
        r = json.loads(p.stdout)
        errors = {e["name"]: e["error"] for e in r["probe"]["entries"]}
        assert "no answer within the response time-out" in errors["a2"], errors
        assert "did not answer an earlier request" in errors["b2"]
        # Unit 3 got the half second that was left; unit 1 none.
        assert "no answer" in errors["c3"]
        assert errors["d1"] == "the device's time was used up"
        assert took < 1.5 + scaled(1.0), took
        assert p.returncode == 2
        arrivals = slave.arrivals()
        assert [(a.unit, a.fc) for a in arrivals] == [(2, 3), (3, 3)]
        assert slave.writes() == []

        # With time enough, unit 1 is read after the silent ones.
        p, _ = probe(tmp_path, lines, "--json", settings={"mb_timeout": 300})
        r = json.loads(p.stdout)
        d1 = next(e for e in r["probe"]["entries"] if e["name"] == "d1")
        assert d1["error"] is None and d1["values"][0]["published"] == "12.500000"
        assert all(a.fc == 3 for a in slave.arrivals())


def test_an_unreachable_device_is_an_error(tmp_path):
    # A port nothing listens on.
    p, _ = probe(tmp_path, [mapping_line("x/a", "a", 1, 3, 1)], "--json")
    r = json.loads(p.stdout)
    assert r["probe"]["devices"][0]["error"].startswith("cannot connect"), p.stdout
    assert any(f["area"] == "probe" and f["severity"] == "error" for f in r["findings"])
    assert p.returncode == 2


def test_without_probe_nothing_is_read(tmp_path, meter):
    p = subprocess.run([str(bin_path("dravink-check")), "-c", "/nonexistent"],
                       capture_output=True, text=True, timeout=30)
    assert p.returncode == 2
    csv = tmp_path / "config.csv"
    csv.write_text("\n".join(meter_lines(meter.port)) + "\n")
    ini = tmp_path / "config"
    ini.write_text(f"[CFG_INFO]\ncsv_file={csv}\nmqtt_host=127.0.0.1\n")
    p = subprocess.run([str(bin_path("dravink-check")), "-c", str(ini), "--json"],
                       capture_output=True, text=True, timeout=30)
    assert "probe" not in json.loads(p.stdout)
    assert meter.reads() == 0


def test_an_rtu_line_is_read_with_the_ports_settings(tmp_path):
    with RtuFaultSlave() as slave:
        high, low = f32_words(-12.5)
        slave.set(4, low, high)
        run = DaemonRun(tmp_path / "case", serial=slave.path)
        line = mapping_line("r/a", "a", fc=3, address=5, length="2", dtype="Float",
                            order="None", host="Expansion Port1", framing="RTU")
        run.write_tmp(CSV.removeprefix("/tmp/"), line + "\n")
        run.write_tmp(CONFIG.removeprefix("/tmp/"),
                      f"[CFG_INFO]\ncsv_file={CSV}\nmqtt_host=127.0.0.1\n"
                      "ser_port1_baudrate=9600\nser_port1_databits=8\nser_port1_parity=None\n"
                      "ser_port1_stopbits=1\n")
        p = subprocess.run(run.command_argv([str(bin_path("dravink-check")), "-c", CONFIG,
                                             "--probe", "--json"]),
                           capture_output=True, text=True, timeout=60)
        r = json.loads(p.stdout)
        value = r["probe"]["entries"][0]["values"][0]
        assert (value["published"], value["flags"]) == ("-12.500000", []), p.stdout
        assert r["probe"]["devices"][0]["device"] == "Expansion Port1"
        assert p.returncode == 0, p.stdout
        assert [(a.unit, a.fc, a.address, a.count) for a in slave.arrivals()] == [(1, 3, 4, 2)]


def test_a_value_beyond_its_mqtt_type_and_array_elements_are_flagged(tmp_path):
    with EngineSlave() as s:
        s.set("hr", 0, 0xB2D0, 0x5E00)  # 3000000000, high word first
        s.set("hr", 10, 5)
        s.set("hr", 20, *f32_words(1.5), 0x7FC0, 0, *f32_words(-2.0))
        lines = [
            # A counter beyond 2^31 published as Integer wraps.
            mapping_line("r/big", "big", s.port, 3, 1, "2", "Unsigned Integer", "Double Word",
                         mqtt_type="Integer"),
            # A multiplier that truncates the value to 0.
            mapping_line("r/cut", "cut", s.port, 3, 11, "1", "Integer", "None",
                         mqtt_type="Integer", multiplier=0.1),
            mapping_line("r/arr", "arr", s.port, 3, 21, "2#3", "Float", "Double Word"),
        ]
        p, _ = probe(tmp_path, lines, "--json")
        r = json.loads(p.stdout)
        entries = {e["name"]: e["values"] for e in r["probe"]["entries"]}
        big = entries["big"][0]
        assert big["flags"] == ["outside what its MQTT data type publishes"], big
        assert big["published"] == 3000000000 - 2**32 and big["plausible"] == []
        cut = entries["cut"][0]
        assert (cut["published"], cut["flags"]) == (0, ["zero from non-zero registers"])
        assert [v["published"] for v in entries["arr"]] == ["1.500000", "nan", "-2.000000"]
        assert [v["flags"] for v in entries["arr"]] == [[], ["not finite"], []]
        lines_flagged = sorted({f["line"] for f in r["findings"] if f["area"] == "probe"})
        assert lines_flagged == [1, 2, 3]
        assert any(f["message"].startswith("probe: element 1: Float in Double Word reads nan")
                   for f in r["findings"]), r["findings"]
        assert p.returncode == 1
        assert s.writes() == []
