"""The daemon's log: the configuration file it leaves for other tools, the line
layout in the file and on stderr, keeping or removing old logs, and rotation."""

import os
import re

from dravink_daemon import start_daemon
from dravink_harness import wait_cfg_dump, wait_main_thread_blocked

LOG_CONF = (b"[formats]\n"
            b'hdr_fmt = "%d.%ms, %m%n"\n'
            b"[rules]\n"
            b'dravink.*       "/tmp/dravink/dravink.log", 5mb *4;hdr_fmt\n'
            b"dravink.*       >stderr;hdr_fmt\n")
LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}, (.*)")
TIMEOUT_LINE = "[cfg] modbus timeout=1000"
OLD_NAMES = ["dravink.log", "dravink.log.1", "dravink.log.2", "dravink.log.3", "dravink.log.4"]


def seed_old_logs(ns):
    for name in OLD_NAMES:
        ns.write_tmp(f"dravink/{name}", f"2024-01-01 00:00:00.000, old {name}\n")


def log_names(ns):
    d = ns.host_tmp("dravink")
    return sorted(n for n in os.listdir(d) if n.startswith("dravink.log")) if d.exists() else []


def start(ns, config, *args):
    start_daemon(ns, config=config, args=args)
    wait_cfg_dump(ns)


def test_log_0_writes_nothing_and_still_removes_old_logs(ns):
    seed_old_logs(ns)
    start(ns, "[CFG_INFO]\nlog=0\n")
    assert ns.wait_for(lambda: log_names(ns) == [], 10), log_names(ns)
    assert wait_main_thread_blocked(ns)
    assert log_names(ns) == []
    assert not ns.host_tmp("dravink_zlog.conf").exists()
    assert "kwo_zlog_init" not in ns.stderr_text()
    assert TIMEOUT_LINE not in ns.stderr_text()


def test_log_0_with_l_keeps_old_logs(ns):
    seed_old_logs(ns)
    start(ns, "[CFG_INFO]\nlog=2\n", "-l")
    assert wait_main_thread_blocked(ns)
    assert log_names(ns) == OLD_NAMES
    for name in OLD_NAMES:
        assert ns.host_tmp(f"dravink/{name}").read_text() == \
            f"2024-01-01 00:00:00.000, old {name}\n"
    assert not ns.host_tmp("dravink_zlog.conf").exists()


def test_log_1_conf_file_and_line_layout(ns):
    # The log directory does not exist yet: set-up makes it.
    start_daemon(ns, config="[CFG_INFO]\nlog=1\n", config_path="/tmp/config.ini", args=[])
    lines = ns.wait_for_log(re.escape(TIMEOUT_LINE))
    assert ns.host_tmp("dravink_zlog.conf").read_bytes() == LOG_CONF
    assert len(LOG_CONF) == 134

    log = ns.log_text()
    assert log.endswith("\n")
    for line in log.splitlines():
        assert LINE.fullmatch(line), line
    assert LINE.fullmatch(lines[0]).group(1) == TIMEOUT_LINE

    # Every log line also goes to stderr, after the set-up result. (The
    # daemon goes on logging, so only what both snapshots hold is compared.)
    assert ns.wait_for(lambda: TIMEOUT_LINE in ns.stderr_text())
    err = ns.stderr_text()
    assert "kwo_zlog_init rc=0\r\n" in err
    assert err.index("kwo_zlog_init rc=0\r\n") < err.index(TIMEOUT_LINE)
    err_lines = [l for l in err.splitlines() if LINE.fullmatch(l)]
    both = min(len(err_lines), len(log.splitlines()))
    assert both >= 1
    assert err_lines[:both] == log.splitlines()[:both]


def test_log_1_without_l_starts_a_fresh_log(ns):
    seed_old_logs(ns)
    start(ns, "[CFG_INFO]\nlog=1\n")
    ns.wait_for_log(re.escape(TIMEOUT_LINE))
    assert log_names(ns) == ["dravink.log"]
    assert "2024-01-01" not in ns.log_text()


def test_log_1_with_l_appends_to_old_log(ns):
    seed_old_logs(ns)
    start(ns, "[CFG_INFO]\nlog=1\n", "-l")
    ns.wait_for_log(re.escape(TIMEOUT_LINE))
    assert log_names(ns) == OLD_NAMES
    lines = ns.log_text().splitlines()
    assert lines[0] == "2024-01-01 00:00:00.000, old dravink.log"
    assert TIMEOUT_LINE in [LINE.fullmatch(l).group(1) for l in lines[1:]]


# An old log just under 5 MB and four older files: the daemon's first lines
# push it over, it becomes dravink.log.1, every older file moves up by one and
# the oldest is gone.
def test_log_rotates_past_5MB_keeping_four_files(ns):
    big = "2024-01-01 00:00:00.000, old big\n"
    ns.write_tmp("dravink/dravink.log", big * ((5 * 1024 * 1024 - 8) // len(big)))
    for n in range(1, 5):
        ns.write_tmp(f"dravink/dravink.log.{n}", f"old {n}\n")
    start(ns, "[CFG_INFO]\nlog=1\n", "-l")
    ns.wait_for_log(re.escape(TIMEOUT_LINE))
    assert log_names(ns) == OLD_NAMES
    rotated = ns.host_tmp("dravink/dravink.log.1").read_text()
    assert rotated.startswith(big) and set(rotated.splitlines()) == {big.strip()}
    assert [ns.host_tmp(f"dravink/dravink.log.{n}").read_text() for n in (2, 3, 4)] == \
        ["old 1\n", "old 2\n", "old 3\n"]
    assert all(LINE.fullmatch(l) for l in ns.log_text().splitlines())
    assert "2024-01-01" not in ns.log_text()


# /tmp is writable by everyone: a link planted at the configuration file's
# name must not make the daemon overwrite the file it points to.
def test_log_conf_never_written_through_a_symlink(ns):
    victim = ns.write_tmp("victim", "precious\n")
    os.symlink("/tmp/victim", ns.host_tmp("dravink_zlog.conf"))
    start(ns, "[CFG_INFO]\nlog=1\n")
    ns.wait_for_log(re.escape(TIMEOUT_LINE))
    assert victim.read_text() == "precious\n"
    assert "kwo_zlog_init rc=0\r\n" in ns.stderr_text()
