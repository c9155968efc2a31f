"""A worker per device, all at work at once (the ThreadSanitizer stage runs
this case): two Modbus TCP devices and an RTU line, merged reads, a group
message with members on two devices, the device status, bursts of writes to
every device, a unit that never answers, and one device whose slave stops and
comes back on its port. Every device keeps being read, every write reaches its
slave in order, and the daemon stops cleanly with exit status 0 (which a
ThreadSanitizer report would change)."""

import json
import signal

from dravink_harness import DaemonRun, Subscriber, free_port, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from fault_slave import RtuFaultSlave, TcpFaultSlave

STATUS = "gw/status"
SERIAL = {"host": "Expansion Port1", "framing": "RTU"}


def send_writes(port, topic, values_):
    """The write requests, one after the other through one MQTT connection."""
    import paho.mqtt.client as mqtt

    client = mqtt.Client()
    client.connect("127.0.0.1", port)
    client.loop_start()
    try:
        last = None
        for v in values_:
            last = client.publish(topic, json.dumps({"name": "w", "value": v}), qos=1)
        last.wait_for_publish(scaled(30))
    finally:
        client.loop_stop()
        client.disconnect()


def written(slave):
    return [w[2][0] for w in slave.writes() if w[1] == 19]


def mapping(a_port, b_port):
    return [
        mapping_line("a/q", "q", a_port, 3, 1, poll=200, unit=2),
        mapping_line("a/r1", "r1", a_port, 3, 1, poll=100),
        mapping_line("a/r2", "r2", a_port, 3, 3, poll=150),
        mapping_line("g/mix", "ga", a_port, 3, 5, poll=200, group=1, group_interval=1),
        mapping_line("a/w", "w", a_port, 6, 20),
        mapping_line("b/r", "r", b_port, 3, 1, poll=100),
        mapping_line("b/w", "w", b_port, 6, 20),
        mapping_line("s/r1", "r1", fc=3, address=1, poll=100, **SERIAL),
        mapping_line("s/r2", "r2", fc=3, address=2, poll=300, **SERIAL),
        mapping_line("g/mix", "gs", fc=3, address=5, poll=200, group=1, group_interval=1,
                     **SERIAL),
        mapping_line("s/w", "w", fc=6, address=20, **SERIAL),
    ]


def test_workers_of_several_devices_with_writes_reconnection_and_a_silent_unit(tmp_path, broker):
    b_port = free_port()
    with TcpFaultSlave() as a, RtuFaultSlave() as s:
        b = TcpFaultSlave(port=b_port)
        for slave, base in ((a, 100), (b, 200), (s, 300)):
            slave.set(0, base + 1, base + 2, base + 3, base + 4, base + 5)
        a.unit_mode(2, "silent")
        run = DaemonRun(tmp_path / "case", serial=s.path)
        sub = Subscriber(broker.port, topics=("a/#", "b/#", "s/#", "g/#", f"{STATUS}/#"))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0, mb_parallel=1,
                                              mb_merge_gap=8, mb_timeout=300,
                                              ser_port1_baudrate=19200, status_topic=STATUS,
                                              status_interval=1),
                         mapping(a.port, b_port))
            polled = ["a/r1", "a/r2", "b/r", "s/r1", "s/r2", "g/mix"]
            assert wait_until(lambda: all(len(values(sub, t)) >= 3 for t in polled), 20), \
                {t: len(values(sub, t)) for t in polled}

            # Bursts of writes to the three devices at once.
            for topic, first in (("a/w", 1000), ("b/w", 2000), ("s/w", 3000)):
                send_writes(broker.port, topic, range(first, first + 20))
            for slave, first in ((a, 1000), (b, 2000), (s, 3000)):
                assert wait_until(lambda: len(written(slave)) >= 20, 20), written(slave)
                assert written(slave) == list(range(first, first + 20))

            # B goes away: its worker reconnects while the others read and write on.
            b.stop()
            run.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{b_port} connect error \(socket\)$",
                             timeout=20)
            seen = {t: len(values(sub, t)) for t in ("a/r1", "s/r1")}
            send_writes(broker.port, "a/w", [1100])
            send_writes(broker.port, "s/w", [3100])
            send_writes(broker.port, "b/w", [2100])  # fails: B is not connected
            assert wait_until(lambda: written(a)[-1:] == [1100] and written(s)[-1:] == [3100],
                              10)
            assert wait_until(lambda: all(len(values(sub, t)) > seen[t] + 10 for t in seen), 10)
            b = TcpFaultSlave(port=b_port)
            b.set(0, 211)
            assert wait_until(lambda: values(sub, "b/r")[-1]["value"] == 211, 20)
            send_writes(broker.port, "b/w", range(2200, 2205))
            assert wait_until(lambda: written(b) == list(range(2200, 2205)), 10), written(b)

            # Unit 2 of A never answered: the status says so, nothing came of it.
            a_status = [json.loads(m[1]) for m in sub.snapshot()
                        if m[0] == f"{STATUS}/devices/127.0.0.1:{a.port}"]
            assert any(st.get("silent_units") == [2] for st in a_status), a_status[-3:]
            assert not values(sub, "a/q")
            for topic, held in (("a/r1", 101), ("a/r2", 103), ("s/r1", 301), ("s/r2", 302)):
                assert {m["value"] for m in values(sub, topic)} == {held}, topic
            groups = values(sub, "g/mix")
            assert all(sorted((o["name"], o["value"]) for o in g) == [("ga", 105), ("gs", 305)]
                       for g in groups[1:]), groups[:3]
            assert not log_lines(run, r"127\.0\.0\.1: id=1, .*ret=110$")

            run.proc.signal(signal.SIGTERM)
            assert run.proc.wait(timeout=20) == 0, run.stderr_text()[-3000:]
        finally:
            sub.close()
            run.stop()
            b.stop()
