#!/usr/bin/python3
"""Peak memory of the daemon for one large inbound message.

For each case a broker on loopback and a fresh daemon in its own namespace
(logging on, one writable entry on bench/write, one direct method on
bench/methods/POST/#); one message of --mb megabytes is published on the
case's topic, and once the daemon has handled it (its log line, or the
direct method's answer) the daemon's peak resident memory (VmHWM) is read.
Prints, per case, the peak before and after the message, what the message
added, and that growth as a multiple of the message's size: about 1 is what
the MQTT library holds itself (it reads the whole packet before it hands it
on), anything above it is the daemon's own copies.

Cases: a write request (a JSON object whose value is a long string), a
direct-method request, and a message on a topic no feature takes
(subscribed through the writable entry's wildcard, matching no entry). The
floor is the MQTT library itself: the same message to mosquitto_sub, its
own client, whose growth is printed first and against which each case's
growth is compared.

  inbound_peak.py [--build-dir DIR] [--mb N] [--case write|method|other ...]

Needs root (the daemon's private mount namespace).
"""
import argparse
import base64
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))

CASES = {
    # topic, the log line that shows the daemon handled it
    "write": ("bench/write", r"\[mqtt\] (message of|(\(Other\) )?got message)"),
    "method": ("bench/methods/POST/run/?$rid=1", r"\[mqtt\] (message of|direct method find)"),
    "other": ("bench/other/x", r"\[mqtt\] (message of|\(Other\) got message)"),
}


def vm_kb(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise SystemExit(f"no {field} for pid {pid}")


def payload(case, size):
    if case == "write":
        head, tail = b'{"name":"big","value":"', b'"}'
        return head + b"w" * (size - len(head) - len(tail)) + tail
    return b"p" * size


def run_case(case, size, workdir):
    import paho.mqtt.client as mqtt
    from dravink_daemon import broker_settings, mapping_line, start_daemon
    from dravink_harness import Broker, DaemonRun

    topic, handled = CASES[case]
    broker = Broker(Path(workdir) / "broker").start()
    ns = DaemonRun(Path(workdir) / "case")
    try:
        ns.write_tmp("dravink/script-1.sh", "#!/bin/sh\nexit 0\n").chmod(0o700)
        settings = broker_settings(broker, direct_method_enable=1,
                                   direct_method_topic1='"bench/methods/POST/#"',
                                   direct_method_resp_ok1=base64.b64encode(b"ok").decode(),
                                   direct_method_resp_fail1=base64.b64encode(b"no").decode())
        csv = [mapping_line("bench/#", "big", fc=16, length="32", dtype="String")]
        start_daemon(ns, settings, csv)
        ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), connect:", timeout=30)
        pid = ns.proc.pid
        before = vm_kb(pid, "VmHWM")
        client = mqtt.Client()
        client.connect("127.0.0.1", broker.port)
        client.loop_start()
        info = client.publish(topic, payload(case, size), qos=1)
        info.wait_for_publish(120)
        ns.wait_for_log(handled, timeout=120)
        # Handled once the resident memory is back near where it started:
        # every copy is freed again.
        settle = time.monotonic() + 60
        while vm_kb(pid, "VmRSS") > before + 50 * 1024 and time.monotonic() < settle:
            time.sleep(0.1)
        after = vm_kb(pid, "VmHWM")
        rss = vm_kb(pid, "VmRSS")
        client.loop_stop()
        client.disconnect()
        lines = [l for l in ns.log_text().splitlines() if "bench/" in l and "[mqtt]" in l]
        return before, after, rss, lines[-1][:200] if lines else ""
    finally:
        ns.stop()
        broker.stop()


def library_floor(size, workdir):
    """VmHWM growth of mosquitto_sub (libmosquitto's own client, output to a
    file) for the same message: what the library holds by itself."""
    import subprocess
    import paho.mqtt.client as mqtt
    from dravink_harness import Broker

    broker = Broker(Path(workdir) / "broker").start()
    out = Path(workdir) / "sub.out"
    with open(out, "wb") as sink:
        sub = subprocess.Popen(["mosquitto_sub", "-p", str(broker.port), "-t", "bench/#",
                                "-q", "1"], stdout=sink, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        before = vm_kb(sub.pid, "VmHWM")
        client = mqtt.Client()
        client.connect("127.0.0.1", broker.port)
        client.loop_start()
        client.publish("bench/x", b"p" * size, qos=1).wait_for_publish(120)
        deadline = time.monotonic() + 120
        while out.stat().st_size < size and time.monotonic() < deadline:
            time.sleep(0.1)
        after = vm_kb(sub.pid, "VmHWM")
        client.loop_stop()
        client.disconnect()
        return before, after
    finally:
        sub.kill()
        sub.wait()
        broker.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=str(REPO / "build"))
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--case", action="append", choices=sorted(CASES))
    args = ap.parse_args()
    import os
    os.environ["DRAVINK_BUILD_DIR"] = args.build_dir
    size = args.mb * 1024 * 1024
    print(f"one inbound message of {args.mb} MiB ({size} bytes); peak RSS (VmHWM) of the daemon")
    with tempfile.TemporaryDirectory(prefix="dravink-inbound-") as work:
        before, after = library_floor(size, work)
    floor = after - before
    print(f"library VmHWM {before / 1024:8.1f} -> {after / 1024:8.1f} MiB, grown "
          f"{floor / 1024:8.1f} MiB = {floor * 1024 / size:5.2f} x the message (mosquitto_sub)")
    for case in args.case or ["other", "write", "method"]:
        with tempfile.TemporaryDirectory(prefix="dravink-inbound-") as work:
            before, after, rss, line = run_case(case, size, work)
        grown = after - before
        print(f"{case:7s} VmHWM {before / 1024:8.1f} -> {after / 1024:8.1f} MiB, grown "
              f"{grown / 1024:8.1f} MiB = {grown * 1024 / size:5.2f} x the message; "
              f"{grown / floor:5.2f} x the library's; VmRSS after {rss / 1024:7.1f} MiB")
        print(f"        last line: {line}")


if __name__ == "__main__":
    main()
