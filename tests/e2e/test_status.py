"""Gateway and device status: the retained "online"/"offline" texts on the
status topic across a broker restart, an unclean kill (the broker publishes
the will) and a clean stop, each device's retained JSON flipping when its
slave stops and comes back, and the real reason of a refused connection.
Byte-level slaves (tests/support/fault_slave.py) and Debian's mosquitto."""

import json
import signal

from dravink_harness import Subscriber, free_port, publish, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon
from fault_slave import TcpFaultSlave

STATUS = "gw/status"
ACK = "gw/ack"


def retained(broker, topic):
    """What a subscriber that comes now is given on topic: the retained payload."""
    sub = Subscriber(broker.port, topics=(topic,))
    try:
        got = sub.wait_messages(1, timeout=2, topic=topic)
        return got[-1][1].decode() if got and got[-1][2] else None
    finally:
        sub.close()


def connected_status(broker, topic):
    """The retained status on topic once it says connected, else None."""
    text = retained(broker, topic)
    status = json.loads(text) if text else None
    return status if status and status["connected"] else None


def device_topic(port):
    return f"{STATUS}/devices/127.0.0.1:{port}"


def statuses(sub, topic):
    return [json.loads(m[1]) for m in sub.snapshot() if m[0] == topic]


def settings(broker, **more):
    return broker_settings(broker, mb_startup_delay=0, status_topic=STATUS, status_interval=1,
                           mb_timeout=300, **more)


def test_online_offline_across_broker_restart_and_unclean_kill(ns, broker):
    with TcpFaultSlave() as slave:
        slave.set(0, 7)
        csv = [mapping_line("d/v", "v", slave.port, 3, 1, poll=200)]
        run = start_daemon(ns, settings(broker), csv)
        assert wait_until(lambda: retained(broker, STATUS) == "online", 15)
        topic = device_topic(slave.port)
        # The status sent before the first read says "not connected" with no
        # error; the one after it (at most a second later) is the one to check.
        first = wait_until(lambda: connected_status(broker, topic), 10)
        assert first
        assert first["connected"] is True and first["last_error"] is None, first
        assert first["reads_ok"] >= 1 and first["reads_failed"] == 0, first
        assert first["writes_ok"] == 0 and first["writes_failed"] == 0, first
        assert first["last_ok"] and first["last_ok"][:2] == "20", first

        # The broker restarts without persistence: what it retained is gone,
        # and the daemon gives it back on its next connection.
        broker.stop()
        ns.wait_for_log(r"\[mqtt\] disconnected\. \(1\)")
        broker.start()
        ns.wait_for_log(r"\[mqtt\] connected\. \(2\) \[0\]", timeout=20)
        assert wait_until(lambda: retained(broker, STATUS) == "online", 10)
        assert wait_until(lambda: retained(broker, topic), 10)

        # Killed without a word: the broker publishes the will.
        sub = Subscriber(broker.port, topics=(STATUS,))
        try:
            run.signal(signal.SIGKILL)
            assert wait_until(lambda: [m for m in sub.snapshot() if m[1] == b"offline"],
                              10), sub.snapshot()
        finally:
            sub.close()
        assert retained(broker, STATUS) == "offline"


def test_clean_stop_says_offline_before_it_disconnects(ns, broker):
    start_daemon(ns, settings(broker), [])
    assert wait_until(lambda: retained(broker, STATUS) == "online", 15)
    sub = Subscriber(broker.port, topics=(STATUS,))
    try:
        assert sub.wait_messages(1, topic=STATUS)[0][1:] == (b"online", True)
        ns.stop()
        # Published live, so not as a retained copy.
        live = wait_until(lambda: [m for m in sub.snapshot() if not m[2]], 5)
        assert [m[1] for m in live] == [b"offline"], sub.snapshot()
    finally:
        sub.close()
    assert retained(broker, STATUS) == "offline"
    # A clean DISCONNECT: the will was not needed.
    assert "disconnected" in broker.log_text()


def test_device_status_flips_when_the_slave_stops_and_returns(ns, broker):
    slave = TcpFaultSlave()
    port = slave.port
    topic = device_topic(port)
    sub = Subscriber(broker.port, topics=(f"{STATUS}/devices/#",))
    try:
        csv = [mapping_line("d/v", "v", port, 3, 1, poll=200)]
        start_daemon(ns, settings(broker), csv)
        assert wait_until(lambda: [s for s in statuses(sub, topic) if s["reads_ok"] > 0],
                          15)

        # Only what comes after the stop: a status sent before the first
        # connection also says "not connected", with no error yet.
        before = len(statuses(sub, topic))
        slave.stop()
        # One poll interval for the read to fail, then the 300 ms time-out at most.
        down = wait_until(
            lambda: [s for s in statuses(sub, topic)[before:] if not s["connected"]], 5)
        assert down, statuses(sub, topic)
        error = down[0]["last_error"]
        assert error and error["kind"] == "transport error" and error["text"], down[0]
        assert down[0]["reads_failed"] >= 1

        # Back on the same port: the next connection attempt (10 s after the
        # failed one) finds it, and the status says so.
        slave = TcpFaultSlave(port=port)
        before = len(statuses(sub, topic))
        up = wait_until(lambda: [s for s in statuses(sub, topic)[before:]
                                 if s["connected"] and s["last_error"] is None], 20)
        assert up, statuses(sub, topic)[before:]
        assert up[-1]["reads_failed"] >= down[0]["reads_failed"]
        # Unchanged, the status comes again every status_interval (1 s).
        count = len(statuses(sub, topic))
        assert wait_until(lambda: len(statuses(sub, topic)) >= count + 2, 5)
        assert not log_lines(ns, r"publisher send")
    finally:
        sub.close()
        slave.stop()


def test_refused_connection_shows_its_reason(ns, broker):
    # Nothing listens on the port: every connect is refused.
    port = free_port()
    topic = device_topic(port)
    sub = Subscriber(broker.port, topics=(f"{STATUS}/devices/#", ACK))
    try:
        csv = [mapping_line("d/v", "v", port, 3, 1, poll=200),
               mapping_line("d/set", "set", port, 6, 2)]
        start_daemon(ns, settings(broker, write_ack_topic=ACK), csv)
        refused = wait_until(lambda: [s for s in statuses(sub, topic) if s["last_error"]], 15)
        assert refused, statuses(sub, topic)
        assert refused[0]["connected"] is False
        assert refused[0]["last_error"] == {"kind": "transport error", "code": 111,
                                            "text": "Connection refused"}, refused[0]
        ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{port} connect error \(socket\)$")
        # A write meanwhile is answered as one to a device that is not there,
        # and leaves the reason as it is.
        ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\)")
        publish(broker.port, "d/set", json.dumps({"name": "set", "value": 5, "id": 1}))
        ack = wait_until(lambda: statuses(sub, ACK), 10)
        assert ack and ack[0] == {"name": "set", "value": 5, "ok": False, "id": 1,
                                  "error": {"kind": "device not connected",
                                            "text": "the device is not connected"}}, ack
        count = len(statuses(sub, topic))
        assert wait_until(lambda: len(statuses(sub, topic)) >= count + 2, 5)
        assert {json.dumps(s["last_error"]) for s in statuses(sub, topic)[count:]} == \
            {json.dumps(refused[0]["last_error"])}
    finally:
        sub.close()
