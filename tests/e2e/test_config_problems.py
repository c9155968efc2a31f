"""Configuration mistakes the daemon used to take in silence: each now gives a
clear line (in the log and on standard error), and a configuration file that
is not there stops the daemon instead of letting it run on nothing."""

import os

import pytest

from dravink_harness import wait_until
from dravink_daemon import broker_settings, client_lines, start_daemon

CSV_LINE = "t/read,temp,127.0.0.1,502,1,3,1,1,Integer,None,no,Integer,1,0,1000,no"


@pytest.mark.parametrize("path,content,reason", [
    ("/tmp/dravink/missing", None, "No such file or directory"),
    ("/tmp/dravink", None, "Is a directory"),
    ("/dev/zero", None, "is a character device, not a regular file"),
], ids=["missing", "directory", "device"])
def test_unusable_configuration_file_stops_the_daemon(ns, path, content, reason):
    ns.write_tmp("dravink/keep", "")
    status, out, err = ns.run(["-c", path, "-l"])
    assert status == 1
    assert err == f"ERROR: configure file {path}: {reason}.\n"
    # Nothing else was done: no dump, no log set-up.
    assert out == ""
    assert not ns.host_tmp("dravink_zlog.conf").exists()


def test_fifo_as_configuration_file_does_not_hang(ns):
    fifo = ns.host_tmp("dravink/config")
    fifo.parent.mkdir(parents=True, exist_ok=True)
    os.mkfifo(fifo)
    status, _, err = ns.run(["-c", "/tmp/dravink/config", "-l"], timeout=10)
    assert status == 1
    assert err == "ERROR: configure file /tmp/dravink/config: is a FIFO, not a regular file.\n"


def problem_lines(ns, regex, count=1):
    hits = ns.wait_for_log(regex, count=count)
    # The same line reaches standard error through the log's copy there.
    assert all(h.split(", ", 1)[1] in ns.stderr_text() for h in hits)
    return hits


def test_misspelled_keys_are_named_with_the_likely_meaning(ns):
    start_daemon(ns, {"mqtt_user": "alice", "MB_TIMOUT": 500, "colour": "blue",
                      "mb_interval": 1000})
    problem_lines(ns, r'\[cfg\] unknown key "mqtt_user" is ignored; did you mean "mqtt_username"\?$')
    problem_lines(ns, r'\[cfg\] unknown key "MB_TIMOUT" is ignored; did you mean "mb_timeout"\?$')
    problem_lines(ns, r'\[cfg\] unknown key "colour" is ignored$')
    # dravink-init writes mb_interval for the router's own tools: no warning.
    assert "mb_interval" not in ns.log_text()
    assert ns.running()


def test_problems_reach_standard_error_with_logging_off(ns):
    start_daemon(ns, {"log": 0, "mqtt_user": "alice"})
    expected = 'unknown key "mqtt_user" is ignored; did you mean "mqtt_username"?\n'
    assert wait_until(lambda: expected in ns.stderr_text(), 10), ns.stderr_text()
    assert not ns.host_tmp("dravink/dravink.log").exists()


def test_unset_listing_paths_still_load_the_table(ns):
    start_daemon(ns, {"map_file": None, "ex_map_file": None}, csv_lines=[CSV_LINE])
    ns.wait_for_log(r"\[csv\] line=1, active=1$")
    problem_lines(ns, r"\[csv\] map_file is not set: the map listing is not written$")
    problem_lines(ns, r"\[csv\] ex_map_file is not set: the extended map listing is not written$")
    # The table is in use: the engine lists the entry's device.
    assert wait_until(lambda: "127.0.0.1:502" in ns.stdout_text() + ns.stderr_text(), 10)
    assert not ns.host_tmp("dravink/dravink_map.txt").exists()


def test_one_listing_path_set_writes_that_listing(ns):
    start_daemon(ns, {"ex_map_file": None}, csv_lines=[CSV_LINE])
    problem_lines(ns, r"\[csv\] ex_map_file is not set")
    assert wait_until(lambda: ns.host_tmp("dravink/dravink_map.txt").exists(), 10)
    assert ns.host_tmp("dravink/dravink_map.txt").read_text().startswith("t/read,temp,")


def test_no_mapping_file_is_said(ns):
    start_daemon(ns, {})
    problem_lines(ns, r"\[csv\] csv_file is not set: no mapping table, nothing is polled$")


def test_keepalive_below_the_library_minimum_still_connects(ns, broker):
    start_daemon(ns, broker_settings(broker, mqtt_keepalive=2))
    problem_lines(ns, r"\[cfg\] mqtt_keepalive=2 is below the MQTT library's minimum: "
                      r"5 seconds are used$")
    assert wait_until(lambda: client_lines(broker), 10), broker.log_text()
    assert client_lines(broker)[0].endswith(" k5).")


def test_timeout_out_of_range_falls_back(ns):
    start_daemon(ns, {"mb_timeout": -5})
    problem_lines(ns, r"\[cfg\] mb_timeout=-5 is outside 1 to 60000 ms: "
                      r"the default 1000 ms is used$")
    ns.wait_for_log(r"\[cfg\] modbus timeout=1000$")
