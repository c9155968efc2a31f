"""Configuration and mapping paths that name no readable text file (a FIFO,
/dev/zero), files with a byte-order mark or in UTF-16, and more mapping
lines than the table holds: the daemon never hangs and says what is wrong; it
refuses a configuration file it cannot read and runs on without a mapping
file it cannot read. Also run on the sanitizer build."""

import os

import pytest

from dravink_harness import wait_cfg_dump
from test_badinput_config import SANITIZER_MARKS

GOOD = "t{n},n,127.0.0.1,502,1,3,{a},1,Integer,None,no,Integer,1,0,1000,no"


# Paths that name no regular file, with what the daemon says about them.
SPECIAL = [("fifo", "is a FIFO, not a regular file"),
           ("zero", "is a character device, not a regular file")]


def make_special(ns, kind):
    """A FIFO under the namespace's /tmp, or /dev/zero."""
    if kind == "fifo":
        os.mkfifo(ns.host_tmp("dravink/special"))
        return "/tmp/dravink/special"
    return "/dev/zero"


def no_sanitizer_report(ns):
    err = ns.stderr_text()
    assert not any(mark in err for mark in SANITIZER_MARKS), err[-3000:]


@pytest.mark.parametrize("kind,why", SPECIAL)
def test_config_path_that_is_no_file_stops_the_daemon_at_once(ns, kind, why):
    ns.host_tmp("dravink").mkdir(parents=True, exist_ok=True)
    path = make_special(ns, kind)
    status, out, err = ns.run(["-c", path, "-l"], timeout=10)
    assert (status, out) == (1, "")
    assert err == f"ERROR: configure file {path}: {why}.\n"


@pytest.mark.parametrize("kind,why", SPECIAL)
def test_csv_path_that_is_no_file_is_said_and_the_daemon_runs_on(ns, kind, why):
    ns.host_tmp("dravink").mkdir(parents=True, exist_ok=True)
    path = make_special(ns, kind)
    ns.write_tmp("dravink/config", "[CFG_INFO]\nlog=1\nmb_startup_delay=0\n"
                 f"csv_file={path}\nmap_file=/tmp/dravink/map.txt\n"
                 "ex_map_file=/tmp/dravink/ex_map.txt\n")
    ns.start(["-c", "/tmp/dravink/config", "-l"])
    ns.wait_for_log(rf"\[csv\] {path} {why}: no mapping entries loaded$", timeout=10)
    # Start-up goes on past the mapping: the MQTT and engine steps follow.
    ns.wait_for_log(r"\[cfg\] modbus timeout=1000$")
    assert "[csv] line=" not in ns.log_text()
    assert ns.running()
    no_sanitizer_report(ns)


def test_byte_order_mark_utf16_and_rows_beyond_500(ns):
    rows = [GOOD.format(n=n, a=n + 1) for n in range(600)]
    ns.write_tmp("dravink/etc/config.csv", "\ufeff" + "\n".join(rows) + "\n")
    text = ("[CFG_INFO]\nlog=1\nmqtt_port=1884\nmb_startup_delay=60\n"
            "csv_file=/tmp/dravink/etc/config.csv\nmap_file=/tmp/dravink/map.txt\n"
            "ex_map_file=/tmp/dravink/ex_map.txt\n")
    ns.write_tmp("dravink/config", "\ufeff" + text)  # UTF-8 with its mark
    ns.start(["-c", "/tmp/dravink/config", "-l"])
    dump = wait_cfg_dump(ns)
    assert "mqtt port       \t: 1884\n" in dump and "log             \t: 1\n" in dump
    ns.wait_for_log(r"\[csv\] line=600, active=500$")
    ns.wait_for_log(r"\[csv\] 100 good lines left out: the table holds 500 entries$")
    # The first row's topic is t0, not the mark followed by t0 (the listing
    # is written before the MQTT settings are logged).
    ns.wait_for_log(r"\[cfg\] mqtt broker host=")
    assert ns.host_tmp("dravink/map.txt").read_text().startswith("t0,")
    no_sanitizer_report(ns)
    ns.stop()

    ns.write_tmp("dravink/config", text.encode("utf-16"))  # with its mark, as editors save it
    status, out, err = ns.run(["-c", "/tmp/dravink/config", "-l"], timeout=10)
    assert (status, out) == (1, "")
    assert err == ("ERROR: configure file /tmp/dravink/config: is UTF-16 text (save it as UTF-8)."
                   "\n")
