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


class WriteFlood:
    """A client publishing QoS 1 write requests on topic as fast as the broker
    takes them, until closed; counts what it published."""

    def __init__(self, port, topic):
        import threading

        import paho.mqtt.client as mqtt

        self.sent = 0
        self._stop = threading.Event()
        self.client = mqtt.Client()
        self.client.max_inflight_messages_set(1000)
        self.client.max_queued_messages_set(2000)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        self._thread = threading.Thread(target=self._run, args=(topic,), daemon=True)
        self._thread.start()

    def _run(self, topic):
        n = 0
        while not self._stop.is_set():
            n += 1
            info = self.client.publish(topic, f'{{"name":"w","value":{n % 30000}}}', qos=1)
            if info.rc == 0:
                self.sent += 1
            else:
                time.sleep(0.001)  # its queue is full

    def close(self):
        self._stop.set()
        self._thread.join(timeout=10)
        self.client.loop_stop()
        self.client.disconnect()


def test_sigterm_under_an_inbound_flood_still_disconnects(ns, broker):
    """20 entries every 10 ms at QoS 1 (2000 messages a second) and a flood of
    QoS 1 write requests: the stop still ends with a DISCONNECT the broker
    sees, within its bound."""
    with TcpFaultSlave() as slave:
        slave.write_delay = 0.005
        csv = [mapping_line(f"s/r{i}", f"r{i}", slave.port, 3, i + 1, poll=10) for i in range(20)]
        csv.append(mapping_line("s/w", "w", slave.port, 6, 100, poll=200))
        sub = Subscriber(broker.port, topics=("s/r0",))
        floods = []
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mqtt_qos=1,
                                             mqtt_clientid="dravink-flood"), csv)
            assert wait_until(lambda: len(values(sub, "s/r0")) >= 100, 15)
            floods = [WriteFlood(broker.port, "s/w") for _ in range(6)]
            assert wait_until(lambda: sum(f.sent for f in floods) > 10000, 20)
            ns.wait_for_log(r"\[mqtt\] got message '", timeout=10)
            status, seconds = stop_by(ns, signal.SIGTERM)
        finally:
            for f in floods:
                f.close()
            sub.close()
    assert status == 0
    assert seconds <= scaled(2), seconds
    assert "Received DISCONNECT from dravink-flood" in broker.log_text(), \
        [l for l in broker.log_text().splitlines() if "dravink-flood" in l][-5:]
    assert "Client dravink-flood closed its connection" not in broker.log_text()
    assert re.search(r"\[mqtt\] disconnected\. \(1\) \[0\]", ns.log_text()), ns.log_text()[-3000:]
