"""Outside text in the log and floods of one line: a payload cannot forge a
line or fill the log, and a fault that repeats a line every millisecond
costs one line per second that counts what it stands for. Also run on the
sanitizer build."""

import re
import time

from dravink_harness import Subscriber, publish, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave
from fault_slave import TcpFaultSlave

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "ThreadSanitizer")
STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}, ")
FOLDED = re.compile(r" \[(\d+) identical lines folded\]$")


def no_sanitizer_report(ns):
    err = ns.stderr_text()
    assert not any(mark in err for mark in SANITIZER_MARKS), err[-3000:]


def test_payload_cannot_forge_a_line_and_a_huge_one_is_cut(ns, broker):
    start_daemon(ns, broker_settings(broker), [mapping_line("w/b", "speed", fc=6),
                                              mapping_line("plant/#", "speed", fc=6)])
    ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:\d+, qos_count:1$", count=2)

    forged = ('{"name":"speed","value":1}\n2024-05-01 13:45:07.000, [cfg] forged line'
              '\r\x1b[2J\x07')
    publish(broker.port, "w/b", forged)
    got = ns.wait_for_log(r"\[mqtt\] got message ")
    assert got[0].endswith(
        r"""[mqtt] got message '{"name":"speed","value":1}\n2024-05-01 13:45:07.000, """
        r"""[cfg] forged line\r\x1b[2J\x07' for topic 'w/b'""")
    # Every line of the file is one of the daemon's, time stamp first.
    assert all(STAMP.match(line) for line in ns.log_text().splitlines())
    assert "\x1b" not in ns.log_text()

    # Three different payloads (three identical lines would be folded), as
    # large as a write request may be (a larger one is refused unread).
    for n in range(3):
        publish(broker.port, "plant/line 2", str(n) + "x" * (2 * 1024 * 1024 - 1))
    cut = ns.wait_for_log(r"\[mqtt\] \(Other\) got message '\dx+'\.\.\. \(2097152 bytes\) "
                          r"for topic 'plant/line 2'$", count=3)
    assert len(cut[0]) < 1200
    assert ns.host_tmp("dravink/dravink.log").stat().st_size < 64 * 1024
    assert not ns.host_tmp("dravink/dravink.log.1").exists()
    assert ns.running()
    no_sanitizer_report(ns)


def test_floods_of_identical_lines_are_folded(ns, broker):
    # A serial port whose context cannot be created (parity X) beside a
    # healthy device read every millisecond: the port's line comes every
    # cycle. A device that resets every connection: four lines per failure.
    with EngineSlave() as healthy, TcpFaultSlave(reset=True) as resetting:
        csv = [mapping_line("f/h", "h", healthy.port, 3, 1, poll=1),
               mapping_line("f/s", "s", None, 3, 1, host="Expansion Port2", framing="RTU",
                            poll=200)]
        csv += [mapping_line(f"f/r{i}", f"r{i}", resetting.port, 3, i + 1, poll=1) for i in range(10)]
        sub = Subscriber(broker.port, topics=("f/h",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, ser_port2_parity="X"), csv)
            port_line = "[modbus] Expansion Port2:RTU Error modbus connecting"
            ns.wait_for_log(re.escape(port_line) + "$")
            start = time.monotonic()
            ns.wait_for_log(re.escape(port_line) + FOLDED.pattern, count=5, timeout=15)
            seconds = time.monotonic() - start
            assert wait_until(lambda: len(values(sub, "f/h")) > 100, 10)
        finally:
            sub.close()

    log = ns.log_text().splitlines()
    plain = log_lines(ns, re.escape(port_line) + "$")
    folds = [int(FOLDED.search(l).group(1)) for l in log_lines(ns, re.escape(port_line) + FOLDED.pattern)]
    # At most one line per second, and the first one at once.
    assert len(plain) == 1
    assert len(folds) <= seconds + 2
    # Each fold line stands for a second of a cycle every few milliseconds.
    assert min(folds[:-1] or folds) > 50, folds

    reset = resetting.port
    for text in (f"[modbus] 127.0.0.1:{reset} connected", "[modbus] 127.0.0.1: re-connecting"):
        occurred = ns.occurrences(re.escape(text) + "$")
        written = len([l for l in log if text in l])
        assert occurred > 3 * written, (text, occurred, written)
    assert ns.running()
    no_sanitizer_report(ns)
