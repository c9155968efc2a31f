"""Write acknowledgements: every write request is answered once on the
acknowledgement topic, after the write was tried on the device or when it was
refused before, with the error kind and the request's correlation member.
Each error is produced for real: a pymodbus slave (exceptions for addresses it
does not hold), a byte-level slave that answers late, a stopped slave, and
bad payloads, a full queue and a write that waited too long."""

import json
import threading

import pytest

from custom_messages import BARRIER_SLOT, custom_settings
from dravink_harness import Subscriber, publish, scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from fault_slave import TcpFaultSlave
from pymodbus_write_slave import WriteRig, entry_line

ACK = "gw/ack"


def ack_lines(port):
    def e(topic, name, fc, address, **kw):
        return entry_line(port, topic, name, fc, address, **kw)

    return [
        e("w/set", "speed", 6, 1),
        # Read-only. Published on change, so its value (0, never changed)
        # never goes out on the write topic: read back, each poll's message
        # would be one more request, answered "not writable" like id 3.
        e("w/set", "level", 3, 2, on_change="yes"),
        e("w/set", "flag", 5, 3, modbus="Boolean", mqtt="Boolean"),
        e("w/set", "label", 16, 4, length="4", modbus="String", mqtt="Integer"),
        e("w/set", "small", 6, 10, modbus="Integer", mqtt="Float"),
        e("w/set", "run", 16, 20, length="1#3"),
        e("w/set", "far", 6, 3000),                         # beyond the slave's 2000
    ]


@pytest.fixture
def rig(tmp_path):
    with WriteRig(tmp_path, ack_lines, {"write_ack_topic": ACK}) as r:
        yield r


def acks(sub):
    return values(sub, ACK)


def error_kind(ack):
    return ack["error"]["kind"] if ack["error"] else None


# (payload, expected name, expected value, expected error kind)
CASES = [
    ({"name": "speed", "value": 1200, "id": 1}, "speed", 1200, None),
    ({"name": "nothing", "value": 1, "id": 2}, "nothing", 1, "unknown name"),
    ({"name": "level", "value": 1, "id": 3}, "level", 1, "not writable"),
    ({"name": "speed", "value": "abc", "id": 4}, "speed", "abc", "not a number"),
    ({"name": "flag", "value": "maybe", "id": 5}, "flag", "maybe", "not a number"),
    ({"name": "label", "value": 7, "id": 6}, "label", 7, "type mismatch"),
    ({"name": "speed", "value": {"v": 1}, "id": 7}, "speed", {"v": 1}, "type mismatch"),
    ({"name": "run", "value": [1, 2], "id": 8}, "run", [1, 2], "array size"),
    ({"name": "run", "value": 5, "id": 9}, "run", 5, "array size"),
    ({"name": "small", "value": 1e12, "id": 10}, "small", 1e12, "out of range"),
    ({"name": "far", "value": 5, "id": 11}, "far", 5, "modbus exception"),
    ({"name": "run", "value": [1, 2, 3], "id": 12}, "run", [1, 2, 3], None),
    ({"value": 1, "id": 13}, None, 1, "bad request"),
]


def test_every_request_is_answered_with_its_error_and_correlation(rig):
    sub = Subscriber(rig.broker.port, topics=(ACK,))
    try:
        for payload, *_ in CASES:
            rig.send_json("w/set", payload)
        rig.send("w/set", "not json")
        writes = rig.settle()
        assert writes == [[6, 0, [1200]], [16, 19, [1, 2, 3]]]
        # The barrier of settle() is answered too: one answer per request.
        got = sub.wait_messages(len(CASES) + 2, topic=ACK)
        answers = acks(sub)
        assert len(answers) == len(CASES) + 2, answers
        by_id = {a["id"]: a for a in answers if "id" in a}
        for payload, name, value, kind in CASES:
            a = by_id[payload["id"]]
            assert (a["name"], a["value"], a["ok"], error_kind(a)) == \
                (name, value, kind is None, kind), a
            assert list(a) == ["name", "value", "ok", "error", "id"], a
        exc = by_id[11]["error"]
        assert (exc["code"], exc["text"]) == (2, "Illegal data address"), exc
        # Without a correlation member there is none in the answer.
        bare = [a for a in answers if "id" not in a and a["name"] is None]
        assert bare and bare[0]["error"]["kind"] == "bad request", answers
        assert not any(m[2] for m in got), "acknowledgements are not retained"
    finally:
        sub.close()


def test_the_answer_follows_the_write_on_the_slave(rig):
    seen = []
    done = threading.Event()

    # Whether the slave had the write at the moment its answer arrived.
    def on_ack(payload):
        a = json.loads(payload)
        if a["name"] == "speed":
            seen.append([6, 0, [a["value"]]] in rig.slave.writes())
            if len(seen) == 5:
                done.set()

    sub = Subscriber(rig.broker.port, topics=(ACK,))
    sub.client.on_message = lambda c, u, m: on_ack(m.payload)
    try:
        for v in range(1, 6):
            rig.send_json("w/set", {"name": "speed", "value": v})
        assert done.wait(scaled(20)), seen
        assert seen == [True] * 5
    finally:
        sub.close()


def test_configured_correlation_key(tmp_path):
    def lines(port):
        return [entry_line(port, "w/set", "speed", 6, 1)]

    with WriteRig(tmp_path, lines, {"write_ack_topic": ACK, "write_ack_key": "ref"}) as rig:
        sub = Subscriber(rig.broker.port, topics=(ACK,))
        try:
            rig.send_json("w/set", {"name": "speed", "value": 3, "ref": "a-1", "id": 9})
            rig.settle()
            assert wait_until(lambda: acks(sub), 10)
            assert acks(sub)[0] == {"name": "speed", "value": 3, "ok": True, "error": None,
                                    "ref": "a-1"}
        finally:
            sub.close()


def test_custom_inbound_keywords_are_answered_each(tmp_path):
    slots = custom_settings((3, "plant/in", "{'sp': %setpoint%, 'mode': %mode%}"), BARRIER_SLOT)

    def lines(port):
        return [entry_line(port, "unused", "setpoint", 6, 1),
                entry_line(port, "unused", "mode", 3, 2)]

    with WriteRig(tmp_path, lines, {**slots, "write_ack_topic": ACK}, subscriptions=2) as rig:
        sub = Subscriber(rig.broker.port, topics=(ACK,))
        try:
            rig.send("plant/in", "{'sp': 42, 'mode': 1}")
            rig.send("plant/in", "{'sp': x1, 'mode': 1}")
            assert rig.settle() == [[6, 0, [42]]]
            assert wait_until(lambda: len(acks(sub)) >= 5, 10), acks(sub)
            # A refusal is answered at once, a write after the device took it.
            got = sorted((a["name"], a["value"], a["ok"], str(error_kind(a))) for a in acks(sub)
                         if a["name"] != "barrier")
            assert got == [("mode", "1", False, "not writable"),
                           ("mode", "1", False, "not writable"),
                           ("setpoint", "42", True, "None"),
                           ("setpoint", "x1", False, "not a number")], got
        finally:
            sub.close()


def test_time_out_transport_error_and_device_not_connected(ns, broker):
    slave = TcpFaultSlave()
    slave.write_delay = 1.0
    csv = [mapping_line("w/set", "speed", slave.port, 6, 1)]
    sub = Subscriber(broker.port, topics=(ACK,))
    try:
        start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_timeout=300,
                                         write_ack_topic=ACK), csv)
        ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{slave.port} connected", timeout=20)
        ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\)")

        def answer(v):
            publish(broker.port, "w/set", json.dumps({"name": "speed", "value": v, "id": v}))
            assert wait_until(lambda: [a for a in acks(sub) if a["id"] == v], 15), (v, acks(sub))
            return [a for a in acks(sub) if a["id"] == v][0]

        late = answer(1)
        assert (late["ok"], error_kind(late), late["error"]["code"]) == (False, "time-out", 110)

        # The time-out dropped the link; the poll thread connects again at
        # once, and from then on writes are taken.
        slave.write_delay = 0.0
        ids = iter(range(2, 100))
        taken = wait_until(lambda: answer(v := next(ids))["ok"] and v, 10)
        assert taken, acks(sub)
        assert slave.writes()[-1] == (6, 0, [taken])

        # The slave goes: the write on the dead link fails, and the next one
        # finds the device not connected (the next attempt is 10 s away).
        slave.stop()
        gone = answer(3)
        assert (gone["ok"], error_kind(gone)) == (False, "transport error"), gone
        assert error_kind(answer(4)) == "device not connected"
    finally:
        sub.close()
        slave.stop()


def test_queue_full_and_dropped_after_the_maximum_age(ns, broker):
    with TcpFaultSlave() as slave:
        slave.write_delay = 0.8
        csv = [mapping_line("w/set", "speed", slave.port, 6, 1)]
        sub = Subscriber(broker.port, topics=(ACK,))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_timeout=3000,
                                             mb_write_queue_max=1, mb_write_max_age=300,
                                             write_ack_topic=ACK), csv)
            ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1:{slave.port} connected", timeout=20)
            ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\)")

            def send(v):
                publish(broker.port, "w/set", json.dumps({"name": "speed", "value": v, "id": v}))

            # The first write is on the device (0.8 s); the second waits in
            # the queue, which is then full; the third is refused at once.
            send(1)
            assert wait_until(lambda: slave.writes(), 10)
            send(2)
            send(3)
            assert wait_until(lambda: len(acks(sub)) >= 3, 15), acks(sub)
            kinds = {a["id"]: error_kind(a) for a in acks(sub)}
            assert kinds == {1: None, 2: "dropped", 3: "queue full"}, acks(sub)
            # The refusal is answered before the write that went first.
            assert [a["id"] for a in acks(sub)][0] == 3
            assert len(slave.writes()) == 1
        finally:
            sub.close()
