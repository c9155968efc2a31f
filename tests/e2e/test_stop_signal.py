"""SIGTERM and SIGINT run the orderly shutdown: the engine stops, queued
writes that were not made are logged one by one, the MQTT client disconnects
cleanly, the shutdown lines are printed and the exit status is 0, within
2 seconds (times DRAVINK_TIMING)."""

import re
import signal
import subprocess
import time

import pytest

from dravink_harness import Subscriber, free_port, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from fault_slave import TcpFaultSlave

WRITES = 300


def send_writes(port, topic, count):
    """count write requests on topic through one connection of mosquitto_pub."""
    body = "".join(f'{{"name":"w","value":{n}}}\n' for n in range(1, count + 1))
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", topic, "-q", "1", "-l"],
                   input=body.encode(), check=True, timeout=scaled(30))


def stop_by(ns, sig):
    """Sends sig; returns (exit status, seconds until the process ended)."""
    start = time.monotonic()
    ns.proc.signal(sig)
    status = ns.proc.wait(timeout=10)
    return status, time.monotonic() - start


@pytest.mark.parametrize("sig,name", [(signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")])
def test_signal_under_load_stops_in_order(ns, broker, sig, name):
    # Five entries read every 5 ms and published with QoS 1, and a device
    # that takes 20 ms for each write, so that writes queue up.
    with TcpFaultSlave() as slave:
        slave.write_delay = 0.02
        csv = [mapping_line(f"s/r{i}", f"r{i}", slave.port, 3, i + 1, poll=5) for i in range(5)]
        csv.append(mapping_line("s/w", "w", slave.port, 6, 100, poll=200))
        sub = Subscriber(broker.port, topics=("s/r0",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mqtt_qos=1,
                                             mqtt_clientid="dravink-stop"), csv)
            assert wait_until(lambda: len(values(sub, "s/r0")) >= 20, 15)
            send_writes(broker.port, "s/w", WRITES)
            ns.wait_for_log(r"\[mqtt\] got message '\{\"name\":\"w\",\"value\":300\}'", timeout=20)
            assert len(slave.writes()) < WRITES  # still queued

            status, seconds = stop_by(ns, sig)
        finally:
            sub.close()
        made = len(slave.writes())

    assert status == 0
    assert seconds <= scaled(2), seconds
    out = ns.stdout_text()
    assert "modbus w free\n" in out and out.endswith("modbus destroy (q=0)\n"), out[-500:]
    log = ns.log_text()
    assert f"[cfg] {name} received, stopping" in log
    assert re.search(r"\[mqtt\] disconnected\. \(1\) \[0\]", log), log[-3000:]
    assert log_lines(ns, r"\[modbus\] 127\.0\.0\.1:\d+ modbus disconnected$")
    # Every write was either made or said to be dropped.
    assert made + ns.occurrences(r"write dropped at stop$") == WRITES, (made, ns.occurrences(r"write dropped at stop$"))
    assert ns.occurrences(r"write dropped at stop$") > 0
    assert "Received DISCONNECT from dravink-stop" in broker.log_text()
    assert "Client dravink-stop closed its connection" not in broker.log_text()


def test_signal_ends_every_wait_at_once(ns, tmp_path):
    """Broker away (10 s pause between attempts) and a 60 s start-up delay."""
    start_daemon(ns, {"mqtt_host": "127.0.0.1", "mqtt_port": free_port(), "mb_startup_delay": 60},
                 [mapping_line("s/r", "r", free_port(), 3, 1, poll=200)])
    ns.wait_for_log(r"\[mqtt\] loop, The client is not currently connected\.$")
    status, seconds = stop_by(ns, signal.SIGTERM)
    assert status == 0
    assert seconds <= scaled(2), seconds
    assert ns.stdout_text().endswith("modbus destroy (q=0)\n")
    assert "[cfg] SIGTERM received, stopping" in ns.log_text()
