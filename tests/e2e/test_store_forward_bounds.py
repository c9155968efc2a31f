"""The store-and-forward buffer's bounds as its lines name them: the start
line gives every bound in force (messages and bytes), the line after an
outage the bound that dropped messages, and with buffer_dir on a full disk
the memory kept meanwhile stays within the memory-only buffer's. A file in
the buffer directory that is not the buffer's is named once and left alone.

A hundred entries of 125 registers each, with topics and names of 500
characters, read every 100 ms: about 2.3 MB of records a second, so a 16 MiB
buffer is full within eight seconds of an outage, long before
buffer_messages=100000 (the log is read with its rotated files, which this
rate fills)."""

import re
import signal
import time

from dravink_harness import Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon
from fault_slave import TcpFaultSlave

ENTRIES = 100
OUTAGE_S = 12


def csv(port):
    return [mapping_line(f"big/{n}/" + "t" * 500, "n" * 500, port, 3, 1, length="1#125",
                         poll=100) for n in range(ENTRIES)]


def log_lines(ns, regex):
    """Matching lines of the log and its rotated files, oldest first."""
    pattern = re.compile(regex)
    files = sorted(ns.host_tmp("dravink").glob("dravink.log*"),
                   key=lambda p: -int(p.suffix[1:]) if p.suffix[1:].isdigit() else 0)
    return [line for f in files for line in f.read_text(errors="replace").splitlines()
            if pattern.search(line)]


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def run_outage(ns, broker, **settings):
    """Starts the daemon with the big templates, stops the broker for
    OUTAGE_S seconds and starts it again; returns the peak RSS (KiB) during
    the outage and the replay, once the broker-away line is there."""
    with TcpFaultSlave() as slave:
        return outage_with(ns, broker, slave, **settings)


def outage_with(ns, broker, slave, **settings):
    start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mqtt_qos=1, **settings),
                 csv(slave.port))
    sub = Subscriber(broker.port, topics=("big/0/#",))
    try:
        assert wait_until(lambda: len(sub.snapshot()) >= 10, 15), ns.log_text()[-2000:]
    finally:
        sub.close()
    broker.proc.signal(signal.SIGKILL)
    broker.stop()
    assert wait_until(lambda: log_lines(ns, r"\[mqtt\] disconnected\. \(1\)"), 10)
    peak = 0
    end = time.monotonic() + scaled(OUTAGE_S)
    while time.monotonic() < end:
        peak = max(peak, rss_kib(ns.proc.pid))
        time.sleep(0.1)
    broker.start()

    def away():
        nonlocal peak
        peak = max(peak, rss_kib(ns.proc.pid))
        return log_lines(ns, r"\[mqtt\] broker away: ")

    assert wait_until(away, 90, 0.2), ns.log_text()[-3000:]
    return peak


def test_memory_buffer_names_the_byte_bound_that_dropped(ns, broker):
    run_outage(ns, broker, buffer_messages=100000)
    assert log_lines(ns, r"\[cfg\] store-and-forward: buffer_messages=100000, in memory, at most "
                         r"100000 messages and 16777216 bytes$")
    line = log_lines(ns, r"\[mqtt\] broker away: ")[0]
    assert re.search(r"broker away: \d+ buffered messages dropped, oldest first "
                     r"\(16777216 bytes in memory\)$", line), line


def test_full_disk_keeps_no_more_in_memory_than_the_memory_buffer(ns, broker, tmp_path):
    from dravink_harness import Broker, DaemonRun

    # The memory-only buffer under the same load, for comparison.
    with Broker(tmp_path / "broker2") as other:
        alone = DaemonRun(tmp_path / "memory-only")
        try:
            memory_peak = run_outage(alone, other, buffer_messages=100000)
        finally:
            alone.stop()

    ns.tmpfs.append(("/tmp/full", "64k"))
    disk_peak = run_outage(ns, broker, buffer_messages=100000, buffer_dir="/tmp/full/buf")
    print(f"peak RSS KiB: memory only {memory_peak}, buffer_dir on a full disk {disk_peak}")
    assert log_lines(ns, r"\[cfg\] store-and-forward: buffer_messages=100000, in /tmp/full/buf, "
                         r"at most 100000 messages and 268435456 bytes \(16777216 bytes in memory "
                         r"while it cannot be written\)$"), ns.log_text()[-3000:]
    assert log_lines(ns, r"\[mqtt\] buffer /tmp/full/buf: cannot write \(No space left on device\)")
    line = log_lines(ns, r"\[mqtt\] broker away: ")[0]
    assert re.search(r"\(16777216 bytes in memory while buffer_dir cannot be written\)$", line), line
    assert disk_peak <= memory_peak + 3 * 1024, (memory_peak, disk_peak)


def test_a_foreign_file_in_the_buffer_directory_is_named_once_and_left_alone(ns, broker):
    ns.write_tmp("dravink/buffer/notes.txt", "the operator's notes\n")
    ns.host_tmp("dravink/buffer").chmod(0o700)
    start_daemon(ns, broker_settings(broker, mb_startup_delay=0, buffer_dir="/tmp/dravink/buffer"))
    ns.wait_for_log(r"\[mqtt\] buffer /tmp/dravink/buffer: notes\.txt is not a file of the buffer, "
                    r"left alone$")
    assert ns.stop() == 0
    assert ns.host_tmp("dravink/buffer/notes.txt").read_text() == "the operator's notes\n"
    assert ns.occurrences(r"notes\.txt is not a file of the buffer") == 1
