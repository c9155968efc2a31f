#!/usr/bin/python3
"""A pymodbus 3.0 TCP slave that records every write it receives, for the
write-path tests; the class that runs it from a test (WriteSlave); and the rig
those tests share (WriteRig: this slave, a broker and the daemon).

Serves one data store for every unit address on 127.0.0.1 (zero mode, 2000
points per table, all 0 at start). Each write request (function codes 5, 6, 15
and 16) is recorded in arrival order as [function code, first address, values],
with coils as 0 or 1. Prints "READY <port>" once serving. Commands on stdin:
  writes  prints the recorded writes as one JSON line
  dump    prints the coils and holding registers as one JSON line
  quit    stops the slave
"""
import json
import time
from pathlib import Path

import pymodbus_common as slave_process
from pymodbus_common import POINTS, PYTHON, TIMING


def _serve():
    from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext

    writes = []

    class RecordingContext(ModbusSlaveContext):
        def setValues(self, fc_as_hex, address, values):  # noqa: N802 (pymodbus name)
            writes.append([int(fc_as_hex), int(address), [int(v) for v in values]])
            super().setValues(fc_as_hex, address, values)

    store = RecordingContext(**slave_process.tables(), zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)

    def answer(word):
        if word == "writes":
            return json.dumps(writes)
        if word == "dump":
            return json.dumps({"co": [int(v) for v in store.getValues(1, 0, POINTS)],
                               "hr": [int(v) for v in store.getValues(3, 0, POINTS)]})
        return None

    slave_process.serve_main(context, answer)


class WriteSlave(slave_process.SlaveProcess):
    """Runs this script as a separate process; stop() ends it by its own pid."""

    def __init__(self):
        self.proc, port = slave_process.start([PYTHON, str(Path(__file__).resolve())],
                                              "write slave")
        self.port = int(port)

    def _ask(self, word):
        return json.loads(slave_process.ask(self.proc, word))

    def writes(self):
        """Every write so far, in arrival order: [[fc, address, values], ...]."""
        return self._ask("writes")

    def dump(self):
        """{"co": [...], "hr": [...]}, 2000 points each."""
        return self._ask("dump")

    def wait_writes(self, count, timeout=10):
        """Waits until at least count writes arrived; returns all of them."""
        deadline = time.monotonic() + timeout * TIMING
        while True:
            got = self.writes()
            if len(got) >= count or time.monotonic() >= deadline:
                return got
            time.sleep(0.02)


def entry_line(port, topic, name, fc, address, length="1", modbus="Integer", mqtt="Integer",
               multiplier=1, offset=0, word_order="None", nibble="no", on_change="no"):
    """One line of the mapping file for a point of the slave on port (unit 1);
    address is 1-based, as the mapping file writes it."""
    from dravink_daemon import mapping_line

    return mapping_line(topic, name, port, fc, address, length, modbus, word_order, nibble, mqtt,
                        multiplier, offset, on_change=on_change)


class WriteRig:
    """A WriteSlave, a broker and the daemon in its namespace, with logging on,
    no start-up delay and QoS 1, plus one persistent publisher.

    lines(port) gives the mapping lines for the slave's port; subscriptions,
    when given, is the number of topics the daemon subscribes (by default those
    of the entries with a write function code). The rig adds an
    entry of its own, "barrier" on topic "rig/barrier" (register 2000): settle()
    writes the next number there and waits until the slave has it, which proves
    that every message sent before was handled, since the daemon handles
    messages one at a time and the write thread executes requests in order.
    """

    BARRIER_TOPIC = "rig/barrier"
    BARRIER_ADDRESS = 1999  # 0-based, as the slave records it

    def __init__(self, workdir, lines, settings=None, subscriptions=None):
        from dravink_daemon import start_daemon
        from dravink_harness import Broker, DaemonRun

        workdir = Path(workdir)
        self.slave = WriteSlave()
        self.broker = None
        self.ns = None
        self.client = None
        self._barrier = 0
        self._seen = 0
        self._log_mark = 0
        # The barrier speaks the daemon's configured key names.
        self._keys = ((settings or {}).get("json_msg_name") or "name",
                      (settings or {}).get("json_msg_value") or "value")
        try:
            self.broker = Broker(workdir / "broker").start()
            self.ns = DaemonRun(workdir / "case")
            all_lines = list(lines(self.slave.port)) + [
                entry_line(self.slave.port, self.BARRIER_TOPIC, "barrier", 6, 2000)]
            keys = {"mqtt_host": "127.0.0.1", "mqtt_port": self.broker.port,
                    "mb_startup_delay": 0, "mqtt_qos": 1}
            keys.update(settings or {})
            start_daemon(self.ns, keys, all_lines)
            if subscriptions is None:
                subscriptions = len({line.split(",")[0] for line in all_lines
                                     if line.split(",")[5] in ("5", "6", "15", "16")})
            self.ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:", timeout=20,
                                 count=subscriptions)
            self.ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{self.slave.port} connected", timeout=20)
            self.client = self._publisher()
        except BaseException:
            self.stop()
            raise

    def _publisher(self):
        import threading

        import paho.mqtt.client as mqtt

        connected = threading.Event()
        client = mqtt.Client()
        client.on_connect = lambda c, u, f, rc: connected.set()
        client.connect("127.0.0.1", self.broker.port)
        client.loop_start()
        if not connected.wait(10 * TIMING):
            raise TimeoutError("publisher did not connect")
        return client

    def send(self, topic, payload, qos=1):
        """Publishes and waits until the broker has the message (QoS 1)."""
        info = self.client.publish(topic, payload, qos=qos)
        info.wait_for_publish(10 * TIMING)
        assert info.is_published(), (topic, payload)

    def send_json(self, topic, obj):
        self.send(topic, json.dumps(obj))

    def settle(self, timeout=20, wait_log=True):
        """Waits until everything sent so far was handled; returns the writes
        the slave received since the previous settle, barriers left out.
        wait_log=False skips waiting for the barrier's log line (the log may
        have been rotated away under a flood of messages)."""
        self._barrier += 1
        n = self._barrier
        self.send_json(self.BARRIER_TOPIC, {self._keys[0]: "barrier", self._keys[1]: n})
        marker = [6, self.BARRIER_ADDRESS, [n]]
        deadline = time.monotonic() + timeout * TIMING
        while True:
            got = self.slave.writes()
            if marker in got[self._seen:]:
                break
            if time.monotonic() >= deadline:
                raise AssertionError(f"barrier {n} not written; writes: {got[self._seen:]}\n"
                                     + self.ns.log_text()[-4000:])
            time.sleep(0.02)
        # The barrier's own log line closes the log of everything before it.
        if wait_log:
            self.ns.wait_for_log(rf"\[modbus\] write: barrier={n}$")
        new = got[self._seen:got.index(marker, self._seen)]
        self._seen = got.index(marker, self._seen) + 1
        return [w for w in new if w[1] != self.BARRIER_ADDRESS]

    def log_since_settle(self):
        """Log lines since the previous call, the rig's barrier lines left out."""
        text = self.ns.log_text()
        new = text[self._log_mark:]
        self._log_mark = len(text)
        return [line for line in new.splitlines()
                if "barrier" not in line and self.BARRIER_TOPIC not in line]

    def stop(self):
        if self.client:
            self.client.loop_stop()
            self.client.disconnect()
            self.client = None
        if self.ns:
            self.ns.stop()
        if self.broker:
            self.broker.stop()
        self.slave.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    _serve()
