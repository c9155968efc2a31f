"""log_level: a device that fails and comes back, logged at each level. warn
keeps the start, the connections, the failure and the recovery and the stop;
error keeps the failure alone; without the key (or with info) every line is
there as before. The lines kept are the same text as at info."""

import re
import signal

import pytest

from dravink_harness import Subscriber, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave

STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}, (.*)")
FOLD = re.compile(r" \[\d+ identical lines folded\]$")


def messages(ns):
    """The log's messages without their time stamps and fold notes."""
    out = []
    for line in ns.log_text().splitlines():
        m = STAMP.fullmatch(line)
        assert m, line
        out.append(FOLD.sub("", m.group(1)))
    return out


def collapse(lines):
    """Runs of one message as one (the reconnection attempts repeat)."""
    return [l for i, l in enumerate(lines) if i == 0 or lines[i - 1] != l]


def fail_and_recover(ns, broker, level):
    """Runs the daemon at level (None: the key left out) through a device
    failure and its recovery, then stops it; returns the log's messages and
    the slave's port."""
    slave = EngineSlave()
    sub = None
    try:
        slave.set("hr", 0, 1)
        sub = Subscriber(broker.port, topics=("f/#",))
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0, log_level=level),
                     [mapping_line("f/v", "v", slave.port, 3, 1, dtype="Integer", poll=200)])
        assert wait_until(lambda: values(sub, "f/v"), 10)
        slave.stop()
        # A reconnection attempt fails before the slave is back.
        assert wait_until(lambda: ns.occurrences(
            rf"\[modbus\] 127\.0\.0\.1:{slave.port} connect error \(socket\)$") >= 1, 15)
        seen = len(values(sub, "f/v"))
        slave.start()
        slave.set("hr", 0, 2)
        assert wait_until(lambda: values(sub, "f/v")[-1]["value"] == 2, 25)
        assert len(values(sub, "f/v")) > seen
        ns.proc.signal(signal.SIGTERM)
        assert ns.proc.wait(timeout=10) == 0
        return messages(ns), slave.port
    finally:
        if sub:
            sub.close()
        slave.stop()


def failure_lines(port):
    return [
        "[modbus] 127.0.0.1: id=1, Connection reset by peer, fc=3, address=1 ret=104",
        "[modbus] 127.0.0.1: re-connecting",
        f"[modbus] 127.0.0.1:{port} connect error (socket)",
    ]


def warn_lines(broker_port, port):
    """What the warn log holds, runs of the reconnection attempts as one."""
    connected = f"[modbus] 127.0.0.1:{port} connected"
    return [
        "[csv] line=1, active=1",
        f"[cfg] mqtt broker host=127.0.0.1, port={broker_port}, security=true, tls=false",
        f"[mqtt] try to connecting. 127.0.0.1:{broker_port}",
        "[cfg] modbus timeout=1000",
        # The broker's answer and the device's connection may come either way round.
        "[mqtt] connected. (1) [0][Success][Connection Accepted.][No error.]",
        connected,
        *failure_lines(port),
        connected,
        "[cfg] SIGTERM received, stopping",
        f"[modbus] 127.0.0.1:{port} modbus disconnected",
        "[mqtt] disconnected. (1) [0][Success][Connection Accepted.][No error.]",
    ]


def in_order(lines, log):
    """Whether lines appear in log in their order (others in between)."""
    it = iter(log)
    return all(any(l == m for m in it) for l in lines)


def test_warn_holds_start_connections_failure_recovery_and_stop(ns, broker):
    log, port = fail_and_recover(ns, broker, "warn")
    # Either order of the two connections.
    if log[4].startswith("[modbus]"):
        log[4], log[5] = log[5], log[4]
    assert collapse(log) == warn_lines(broker.port, port), log


def test_error_holds_the_failure_alone(ns, broker):
    log, port = fail_and_recover(ns, broker, "error")
    assert collapse(log) == failure_lines(port), log


@pytest.mark.parametrize("level", [None, "info"])
def test_info_holds_every_line_as_before(ns, broker, level):
    log, port = fail_and_recover(ns, broker, level)
    # The lines of the levels above, in the same words and order ...
    kept = warn_lines(broker.port, port)
    if log.index(kept[5]) < log.index(kept[4]):
        kept[4], kept[5] = kept[5], kept[4]
    assert in_order(kept, collapse(log)), log
    # ... among the lines of the info level: connection attempts, values.
    assert f"[modbus] 127.0.0.1:{port} modbus connecting (modbus library:127.0.0.1:{port})" in log
    assert any(l.startswith("[modbus] 127.0.0.1: id=1, fc=3, address=1, data=") for l in log), log
    assert len(log) > len(kept) + 5


def test_an_unknown_level_is_said_and_info_used(ns, broker):
    start_daemon(ns, broker_settings(broker, log_level="debug"), [])
    ns.wait_for_log(r"\[cfg\] modbus timeout=1000$")
    log = messages(ns)
    assert log.count("[cfg] log_level=debug is not info, warn or error: info is used") == 1
    assert "[csv] parser /tmp/dravink/etc/config.csv" in log
