"""dravink-check on files of its own: every drop rule of the mapping reader
gives its line, column, value and reason; a misspelt INI key gets the key it
most likely means, a misspelt data type or word order the accepted name; a serial device whose poll intervals exceed its line is
flagged; the exit statuses. The checker only reads files, so it runs as it is,
outside a namespace."""

import json
import os
import shutil
import subprocess

import pytest

from dravink_harness import REPO, bin_path
from dravink_daemon import mapping_line

GOOD = mapping_line("t/a", "a", 502, 3, 1)


def run_check(tmp_path, csv_lines, settings=None, *, args=("--json",)):
    csv = tmp_path / "config.csv"
    csv.write_text("\n".join(csv_lines) + "\n")
    keys = {"csv_file": str(csv), "mqtt_host": "127.0.0.1", **(settings or {})}
    ini = tmp_path / "config"
    ini.write_text("[CFG_INFO]\n" + "".join(f"{k}={v}\n" for k, v in keys.items()))
    p = subprocess.run([str(bin_path("dravink-check")), "-c", str(ini), *args],
                       capture_output=True, text=True, timeout=30)
    return p


def result(p):
    return json.loads(p.stdout)


def cols(line, **change):
    """GOOD with some columns (by number) replaced."""
    c = GOOD.split(",")
    for k, v in change.items():
        c[int(k[1:])] = v
    return ",".join(c)


# (line, column, reason fragment)
DROPS = [
    (cols(GOOD, c2="10.0.0.300"), 2, "neither a serial port name"),
    (cols(GOOD, c3=" 502"), 3, "TCP port is not a decimal number"),
    (cols(GOOD, c4="x"), 4, "unit address is not a decimal number"),
    (cols(GOOD, c5="7"), 5, "function code is not 1, 2, 3, 4, 5, 6, 15 or 16"),
    (cols(GOOD, c6="0"), 6, "address is not a number from 1 to 65536"),
    (cols(GOOD, c7="#3"), 7, "not L or L#N with decimal digits"),
    (cols(GOOD, c7="2#3#4"), 7, "not L or L#N with decimal digits"),
    (cols(GOOD, c5="1", c7="4"), 7, "length 4 is taken only with function codes 3, 4, 6 and 16"),
    (cols(GOOD, c5="16", c7="10#200"), 7, "more than 123 values with function code 16"),
    (cols(GOOD, c5="15", c7="1#2000"), 7, "more than 1968 values with function code 15"),
    (cols(GOOD, c5="16", c7="40"), 7, "length above 32 with function code 16"),
    (cols(GOOD, c8="Unsigned-Integer"), 8, "unknown Modbus data type"),
    (cols(GOOD, c9="Dword"), 9, "unknown word order"),
    (cols(GOOD, c11="Double"), 11, "unknown MQTT data type"),
    (cols(GOOD, c12="0.0"), 12, "multiplier is 0 or not a number"),
]


def test_every_drop_rule_is_named_with_line_column_and_value(tmp_path):
    lines = ["topic,name,Device,port", GOOD] + [line for line, _, _ in DROPS] + [
        cols(GOOD, c14="0"), ""]
    p = run_check(tmp_path, lines)
    r = result(p)
    csv = {f["line"]: f for f in r["findings"] if f["area"] == "csv"}
    # The heading line is dropped as meant: a note only.
    assert csv[1]["severity"] == "note" and "a heading line?" in csv[1]["message"]
    for n, (line, column, reason) in enumerate(DROPS, start=3):
        f = csv[n]
        assert (f["severity"], f["column"]) == ("error", column), (line, f)
        assert f["value"] == line.split(",")[column], (line, f)
        assert f["message"] == reason + "; the line is dropped" or \
            f["message"].startswith(reason), (line, f)
    kept = 3 + len(DROPS)
    assert csv[kept]["column"] == 14 and "10000 is used" in csv[kept]["message"]
    assert "never read or written" in csv[kept + 1]["message"]
    assert (r["csv_lines"], r["accepted"]) == (kept + 1, 3)
    assert p.returncode == 2
    # The daemon's own reader agrees: the same entries are active.
    assert r["devices"][0]["entries"] == 2


# (column, value as written, the accepted name the reason suggests or None)
MISSPELT = [
    (8, "Unsigned-Integer", "Unsigned Integer"),
    (8, "unsigned long-integer", "Unsigned Long Integer"),
    (11, "Flaot", "Float"),
    (9, "Double-Word", "Double Word"),
    (9, "DWord Frame", "DWord-Frame"),
    (8, "Bogus", None),
    (11, "Int", None),
]


def test_a_misspelt_type_or_word_order_gets_the_nearest_accepted_name(tmp_path):
    r = result(run_check(tmp_path, [cols(GOOD, **{f"c{c}": v}) for c, v, _ in MISSPELT]))
    csv = {f["line"]: f for f in r["findings"] if f["area"] == "csv"}
    for n, (column, value, near) in enumerate(MISSPELT, start=1):
        f = csv[n]
        assert (f["column"], f["value"]) == (column, value), f
        if near:
            assert f'(did you mean "{near}"?); the line is dropped' in f["message"], f
        else:
            assert "did you mean" not in f["message"], f


def test_text_output_names_the_line(tmp_path):
    p = run_check(tmp_path, [GOOD, cols(GOOD, c5="7")], args=())
    assert f'{tmp_path / "config.csv"}:2 column 5 "7": function code is not 1, 2, 3, 4, 5, 6, ' \
        "15 or 16; the line is dropped" in p.stdout, p.stdout
    assert p.stdout.endswith("1 errors, 0 warnings\n")
    assert p.returncode == 2


def test_ini_problems_misspelt_key_ranges_and_tls_files(tmp_path):
    p = run_check(tmp_path, [GOOD], {"mqtt_user": "alice", "mqtt_qos": 3, "status_interval": 0,
                                     "mqtt_ssltls": 1, "mqtt_cafile": tmp_path / "missing.crt",
                                     "log_level": "verbose", "mqtt_reconnect_max": 7200})
    r = result(p)
    ini = [(f["severity"], f["message"]) for f in r["findings"] if f["area"] == "ini"]
    assert ("warning", 'unknown key "mqtt_user" is ignored; did you mean "mqtt_username"?') in ini
    assert ("warning", "mqtt_qos=3 is outside 0 to 2: the default 0 is used") in ini
    assert ("warning", "status_interval=0 is outside 1 to 86400 s: the default 60 s is used") \
        in ini
    assert ("warning", "log_level=verbose is not info, warn or error: info is used") in ini
    assert ("warning", "mqtt_reconnect_max=7200 is outside 1 to 3600 s: the key is ignored (a "
                       "fixed 10 s between attempts)") in ini
    assert any(s == "error" and m.startswith(f"mqtt_cafile {tmp_path / 'missing.crt'} cannot be "
                                              "read: No such file or directory")
               for s, m in ini), ini
    assert p.returncode == 2


def test_topics_never_written_and_own_messages(tmp_path):
    lines = [mapping_line("t/set", "speed", 502, 3, 1),       # read-only, comes first
             mapping_line("t/set", "speed", 502, 6, 2),       # never written
             mapping_line("t/+/x", "p", 502, 6, 3),           # '+' is never matched
             mapping_line("t/ok", "fine", 502, 6, 4)]
    r = result(run_check(tmp_path, lines))
    topics = [f for f in r["findings"] if f["area"] == "topics"]
    messages = [f["message"] for f in topics]
    assert any('entry 1 "speed" is never written: a request on "t/set" reaches entry 0 "speed" '
               "first, which is read-only" in m for m in messages), messages
    assert any('entry 2 "p" is never written: its topic has a "+"' in m for m in messages)
    assert any("share topic \"t/set\"" in m for m in messages), messages
    assert not any('"fine"' in m for m in messages)


@pytest.mark.parametrize("baud, poll, flagged", [(9600, 100, True), (115200, 1000, False)])
def test_serial_poll_budget(tmp_path, baud, poll, flagged):
    lines = [mapping_line(f"s/{i}", f"v{i}", host="Expansion Port1", framing="RTU", fc=3,
                          address=i + 1, length="1#10", poll=poll) for i in range(4)]
    p = run_check(tmp_path, lines, {"ser_port1_baudrate": baud})
    r = result(p)
    device = r["devices"][0]
    assert device["device"] == "Expansion Port1" and device["polled"] == 4
    assert device["requests_per_s"] == pytest.approx(4 * 1000 / poll)
    budget = [f for f in r["findings"] if f["area"] == "budget"]
    assert bool(budget) == flagged, (device, budget)
    assert device["capacity_per_s"] < device["requests_per_s"] if flagged else \
        device["capacity_per_s"] > device["requests_per_s"]
    assert p.returncode == (1 if flagged else 0)


def test_merged_plan_and_pauses(tmp_path):
    # 100 one-register entries at 9600 baud 8N1: alone each read is 8 + 7
    # characters, two silences of 3.5 and 5 ms of assumed turnaround; merged
    # one read of 100 registers is 8 + 205 characters. A 10 ms pause after
    # each request counts in both.
    lines = [mapping_line(f"s/{i}", f"v{i}", host="Expansion Port1", framing="RTU", fc=3,
                          address=i + 1, poll=1000) for i in range(100)]
    char_ms = 10 / 9.6
    settings = {"mb_merge_gap": 8, "ser_port1_delay": 10}
    p = run_check(tmp_path, lines, settings)
    device = result(p)["devices"][0]
    plan = device["plan"]
    assert (plan["requests_alone"], plan["requests_merged"]) == (100, 1)
    assert plan["line_ms_alone"] == pytest.approx(100 * (22 * char_ms + 5 + 10))
    assert plan["line_ms_merged"] == pytest.approx(220 * char_ms + 5 + 10)
    # The budget is reckoned on the merged plan: one request a second.
    assert device["requests_per_s"] == pytest.approx(1.0)
    assert device["assumption"].endswith(", 10 ms pause after each request")
    text = run_check(tmp_path, lines, settings, args=()).stdout
    assert ("device Expansion Port1: a cycle of every entry takes 100 requests alone "
            f"({100 * (22 * char_ms + 15):.1f} ms of line time), 1 merged "
            f"({220 * char_ms + 15:.1f} ms)") in text
    # Without merging no plan is shown, and the budget is the entries' own.
    device = result(run_check(tmp_path, lines))["devices"][0]
    assert "plan" not in device and device["requests_per_s"] == pytest.approx(100.0)


def test_line_keys_out_of_range(tmp_path):
    p = run_check(tmp_path, [GOOD], {"mb_merge_gap": 200, "mb_parallel": 3, "mb_tcp_delay": -5})
    messages = [f["message"] for f in result(p)["findings"]]
    for text in ("mb_merge_gap=200 is outside 0 to 125 registers: entries are read one by one",
                 "mb_parallel=3 is outside 0 to 1: the default 0 is used",
                 "mb_tcp_delay=-5 is outside 0 to 10000 ms: the default 0 ms is used"):
        assert any(text in m for m in messages), (text, messages)
    assert p.returncode == 1


def test_exit_statuses(tmp_path):
    assert run_check(tmp_path, [GOOD]).returncode == 0
    # A heading line is dropped as meant: still clean.
    assert run_check(tmp_path, ["topic,name,device", GOOD]).returncode == 0
    missing = subprocess.run([str(bin_path("dravink-check")), "-c", str(tmp_path / "nothing")],
                             capture_output=True, text=True, timeout=30)
    assert missing.returncode == 2 and "cannot be read" in missing.stdout
    usage = subprocess.run([str(bin_path("dravink-check"))], capture_output=True, text=True,
                           timeout=30)
    assert usage.returncode == 2 and "Usage:" in usage.stderr


def test_the_packaged_defaults_pass(tmp_path):
    """The configuration and mapping file the package installs as
    /etc/dravink/config and config.csv, seen there through an overlay in a
    private mount namespace (the host's /etc stays as it is): no error, no
    warning, and the empty table only noted."""
    etc = tmp_path / "etc"
    (etc / "dravink").mkdir(parents=True)
    for name in ("config", "config.csv"):
        shutil.copy2(REPO / "packaging" / name, etc / "dravink" / name)
    script = ('mount --make-rprivate / && mount -t overlay overlay -o "lowerdir=$1:/etc" /etc && '
              'exec "$2" -c /etc/dravink/config --json')
    p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", str(etc),
                        str(bin_path("dravink-check"))], capture_output=True, text=True, timeout=30)
    r = json.loads(p.stdout)
    assert (r["errors"], r["warnings"]) == (0, 0), r["findings"]
    assert p.returncode == 0
    assert any(f["message"].startswith("the mapping file holds no entry") for f in r["findings"])


def test_deadband_and_heartbeat_are_explained(tmp_path):
    lines = [
        mapping_line("t/a", "a", 502, 3, 1, on_change="yes", deadband=0.5, heartbeat=60),
        mapping_line("t/b", "b", 502, 3, 2, length="1#4", on_change="yes", deadband=3),
        mapping_line("t/c", "c", 502, 3, 3, on_change="no", deadband=2, heartbeat=30),
        mapping_line("t/d", "d", 502, 1, 4, dtype="Boolean", on_change="yes", deadband=1),
        mapping_line("t/e", "e", 502, 6, 5, heartbeat=10),
        mapping_line("t/f", "f", 502, 3, 6, on_change="yes", deadband="1,5", heartbeat="-5"),
        mapping_line("t/g", "g", 502, 3, 7, on_change="yes", deadband=0, heartbeat=""),
    ]
    p = run_check(tmp_path, lines)
    found = {(f["line"], f["column"]): (f["severity"], f["value"], f["message"])
             for f in result(p)["findings"] if f["column"] in (28, 29)}
    assert found == {
        (1, 28): ("note", "0.5", "a new value is published only when it moved by 0.5 or more "
                  "from the value last published"),
        (1, 29): ("note", "60", "the value is published again, changed or not, at the first "
                  "read after 60 s without a message"),
        (2, 28): ("note", "3", "a new value is published only when it moved by 3 or more from "
                  "the value last published (an array: when any element did)"),
        (3, 28): ("warning", "2", "the deadband does nothing: publish on change (column 15) is "
                  "off: every read is published"),
        (3, 29): ("warning", "30", "the heartbeat does nothing: publish on change (column 15) "
                  "is off: every read is published"),
        (4, 28): ("warning", "1", "the deadband does nothing on a Boolean or String value: "
                  "every change is published"),
        (5, 29): ("warning", "10", "the heartbeat does nothing: the entry is written, never read"),
        # "1,5" is two columns: 1 is the deadband and 5 the heartbeat; the
        # heartbeat written is in column 30 and ignored.
        (6, 28): ("note", "1", "a new value is published only when it moved by 1 or more from "
                  "the value last published"),
        (6, 29): ("note", "5", "the value is published again, changed or not, at the first "
                  "read after 5 s without a message"),
    }, found
    assert p.returncode == 1

    bad = [mapping_line("t/a", "a", 502, 3, 1, on_change="yes", deadband="0.5%",
                        heartbeat="1h")]
    p = run_check(tmp_path, bad, args=())
    csv = tmp_path / "config.csv"
    assert f'{csv}:1 column 28 "0.5%": deadband is not a number of 0 or more: 0 is used ' \
        "(every change is published)\n" in p.stdout, p.stdout
    assert f'{csv}:1 column 29 "1h": heartbeat is not 0 to 1000000 s: 0 is used (no heartbeat)\n' \
        in p.stdout, p.stdout

    # Custom messages replace the JSON messages these act on.
    r = result(run_check(tmp_path, lines[:1], {"cust_msg_enable": 1}))
    assert any(f["severity"] == "warning" and f["message"].startswith(
        "cust_msg_enable is set: deadbands and heartbeats (columns 28 and 29) act on the JSON "
        "messages only") for f in r["findings"]), r["findings"]


@pytest.mark.parametrize("kind, severity, text", [
    ("missing", "note", "store-and-forward: up to 500 messages kept in {d}, which the daemon "
                        "makes (mode 0700) at start"),
    ("private", "note", "store-and-forward: up to 500 messages kept in {d}, sent after a "
                        "restart too"),
    ("open", "warning", "buffer_dir {d} can be read by other users: the held messages are the "
                        "plant's data"),
    ("file", "warning", "buffer_dir {d} is not a directory the daemon can write: the buffer is "
                        "kept in memory"),
    # What the daemon refuses: a link, another user's, one others can write.
    ("link", "warning", "buffer_dir {d} is a symbolic link: the buffer is kept in memory"),
    ("foreign", "warning", "buffer_dir {d} belongs to uid 4321, not to uid 0 that runs this "
                           "program: the buffer is kept in memory"),
    ("others", "warning", "buffer_dir {d} can be written by other users (mode 0777): the buffer "
                          "is kept in memory"),
])
def test_store_and_forward_directory(tmp_path, kind, severity, text):
    d = tmp_path / "buffer"
    if kind == "foreign" and os.geteuid() != 0:
        pytest.skip("needs root to give a directory away")
    if kind == "file":
        d.write_text("x")
    elif kind == "link":
        (tmp_path / "elsewhere").mkdir(mode=0o700)
        d.symlink_to(tmp_path / "elsewhere")
    elif kind != "missing":
        d.mkdir()
        d.chmod({"private": 0o700, "open": 0o755, "foreign": 0o700, "others": 0o777}[kind])
        if kind == "foreign":
            os.chown(d, 4321, 4321)
    p = run_check(tmp_path, [GOOD], {"buffer_messages": 500, "buffer_dir": d})
    ini = [(f["severity"], f["message"]) for f in result(p)["findings"] if f["area"] == "ini"]
    assert (severity, text.format(d=d)) in ini, ini
    assert p.returncode == (1 if severity == "warning" else 0)


def test_store_and_forward_in_memory_and_off(tmp_path):
    r = result(run_check(tmp_path, [GOOD], {"buffer_messages": 20}))
    assert [f["message"] for f in r["findings"] if "store-and-forward" in f["message"]] == [
        "store-and-forward: up to 20 messages held in memory while the broker is away (lost at "
        "a restart)"]
    r = result(run_check(tmp_path, [GOOD]))
    assert not [f for f in r["findings"] if "buffer" in f["message"]]


def test_sparkplug_keys(tmp_path):
    # Known keys, the node's name, an id the daemon changes, and what does
    # not go with Sparkplug B.
    p = run_check(tmp_path, [GOOD], {"sparkplug_group_id": "pl/ant", "mqtt_clientid": "gw1",
                                     "sparkplug_primary_host": "scada", "cust_msg_enable": 1})
    ini = [(f["severity"], f["message"]) for f in result(p)["findings"] if f["area"] == "ini"]
    assert not [m for s, m in ini if "unknown key" in m], ini
    assert ("note", "Sparkplug B: edge node spBv1.0/pl_ant/gw1 in place of the JSON messages "
                    "and write topics; births wait for the STATE of scada") in ini
    assert ("warning", 'sparkplug_group_id "pl/ant" holds characters a Sparkplug id cannot: '
                       '"pl_ant" is used') in ini
    assert ("warning", "cust_msg_enable=1 is ignored: Sparkplug B (sparkplug_group_id) "
                       "publishes instead") in ini
    # Without a group id the other keys do nothing, and say so.
    p = run_check(tmp_path, [GOOD], {"sparkplug_edge_node_id": "n"})
    ini = [(f["severity"], f["message"]) for f in result(p)["findings"] if f["area"] == "ini"]
    assert ini == [("warning", "sparkplug_edge_node_id is set without sparkplug_group_id: "
                               "Sparkplug B is off")], ini
