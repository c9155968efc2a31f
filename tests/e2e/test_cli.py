"""The daemon's command line: -c, -l, -h, the usage text and the exit status."""

import subprocess

import pytest

from dravink_daemon import start_daemon
from dravink_harness import wait_cfg_dump

USAGE = ("Usage: /opt/dravink/bin/dravink [<options>]\nVersion:1.0.0\n\nOptions:\n"
         "\t-c         configure file name.\n\t-l         don't delete log.\n\t-h         help\n\n")

OLD_LOGS = {
    "dravink/dravink.log": "2024-01-01 00:00:00.000, [cfg] old\n",
    "dravink/dravink.log.1": "older\n",
    "dravink/dravink.log.4": "oldest\n",
}


def seed_old_logs(ns):
    for rel, text in OLD_LOGS.items():
        ns.write_tmp(rel, text)


def assert_old_logs_untouched(ns):
    for rel, text in OLD_LOGS.items():
        assert ns.host_tmp(rel).read_text() == text, rel


@pytest.mark.parametrize("args", [[], ["-l"]], ids=["nothing", "keep-log-only"])
def test_without_config_file_fails_and_touches_nothing(ns, args):
    seed_old_logs(ns)
    rc, out, err = ns.run(args)
    assert (rc, out, err) == (255, "ERROR: no configure file.\n", "")
    assert_old_logs_untouched(ns)
    assert not ns.host_tmp("dravink_zlog.conf").exists()


@pytest.mark.parametrize("args", [
    ["-h"],
    ["-c", "/tmp/dravink/config", "-h"],
    ["-h", "-c", "/tmp/dravink/config"],
    ["-l", "-h"],
], ids=["h", "c-then-h", "h-then-c", "l-then-h"])
def test_help_prints_usage_and_exits_0(ns, args):
    seed_old_logs(ns)
    ns.write_tmp("dravink/config", "[CFG_INFO]\nlog=1\n")
    rc, out, err = ns.run(args)
    assert (rc, out, err) == (0, "", USAGE)
    # It stops at once: no configuration read, no log set up, old logs kept.
    assert_old_logs_untouched(ns)
    assert not ns.host_tmp("dravink_zlog.conf").exists()


@pytest.mark.parametrize("args", [["-c"], ["-x", "-c", "/tmp/dravink/config"]],
                         ids=["c-without-argument", "unknown-option"])
def test_bad_option_prints_usage_and_exits_0(ns, args):
    seed_old_logs(ns)
    rc, out, err = ns.run(args)
    assert rc == 0
    assert out == ""
    # getopt names the problem first, then comes the usage text.
    assert err.endswith(USAGE)
    assert_old_logs_untouched(ns)


def test_last_config_option_counts(ns):
    ns.write_tmp("dravink/b.ini", "[CFG_INFO]\nmqtt_host=second\n")
    start_daemon(ns, config="[CFG_INFO]\nmqtt_host=first\n", config_path="/tmp/dravink/a.ini",
                 args=["-l", "-c", "/tmp/dravink/b.ini"])
    dump = wait_cfg_dump(ns)
    assert "mqtt host       \t: second\n" in dump


# The daemon never exits by itself and its output usually goes to a file: the
# dump must be complete in the file while the process still runs.
def test_daemon_keeps_running_with_dump_flushed(ns):
    proc = start_daemon(ns, config="[CFG_INFO]\nmqtt_port=1884\n", args=[])
    dump = wait_cfg_dump(ns)
    assert "mqtt port       \t: 1884\n" in dump
    assert proc.running()
    with pytest.raises(subprocess.TimeoutExpired):
        proc.wait(timeout=0.5)
    ns.stop()
    assert not proc.running()
