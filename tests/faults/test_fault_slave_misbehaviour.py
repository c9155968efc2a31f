"""A Modbus TCP slave that misbehaves in every way the field has shown, round
after round, under 10 entries polled every 100 ms: it stalls, answers just
under and just over the time-out, answers with garbage, with another
transaction identifier, unit or function code, with short and long byte
counts, in two pieces, with an extra answer behind the right one and with an
unsolicited one that carries the next request's transaction identifier,
resets the connection, answers writes with an echo of another address, value
or quantity, and is killed and comes back. The faulty answers carry poison
values: no published value may ever differ from the register it names, and
no write answered with a wrong echo is acknowledged as ok. Polling never
stands still longer than a time-out allows, except while the slave is gone,
and the daemon reconnects within its 10-second policy once it is back."""

import json
import time

from campaign import Figures, play_fault, rounds, wait_logged_since
from dravink_harness import Subscriber, free_port, publish, scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from fault_slave import TcpFaultSlave

ENTRIES = 10
TIMEOUT_MS = 500
FAULTS = [
    ("stall", {"seconds": 2}),
    ("late", {"delay": 0.35}),  # answered within the time-out: a good value
    ("late", {"delay": 0.7}),   # answered after it: must not be taken
    ("garbage", {"count": 12}),
    ("garbage", {"count": 300}),
    ("tid", {}),
    ("unit", {}),
    ("function", {}),
    ("count", {"delta": -2}),
    ("count", {"delta": 2}),
    ("split", {"at": 5, "pause": 0.1}),
    ("extra", {}),
    ("protocol", {}),
    ("length", {"length": 200}),
    ("reset", {}),
    ("ahead", {}),
]
ACK = "gw/ack"
# Writable entries beyond the polled ones: (name, fc, register, value, echo field).
ECHOES = [("w5", 5, 100, True, "value"), ("w6", 6, 101, 7, "address"), ("w6", 6, 101, 8, "value"),
          ("w15", 15, 102, True, "quantity"), ("w16", 16, 104, 9, "quantity"),
          ("w16", 16, 104, 10, "address")]
WRITABLE = {"w5": (5, 101, "Boolean", "1"), "w6": (6, 102, "Integer", "1"),
            "w15": (15, 103, "Boolean", "1"), "w16": (16, 105, "Integer", "2")}



def expected(i):
    return 1000 + i


def play_echo(slave, broker, sub, ids, name, register, value, field):
    """A write answered with a wrong echo of field; returns its
    acknowledgement (a write that finds the device not connected, after a
    fault that dropped the link, is sent again)."""
    slave.fault(register, "echo", field=field)
    while True:
        n = next(ids)
        publish(broker.port, "w/set", json.dumps({"name": name, "value": value, "id": n}))
        got = wait_until(lambda: [a for a in values(sub, ACK) if a["id"] == n], 15)
        assert got, (name, field, values(sub, ACK)[-5:])
        if got[0]["ok"] or got[0]["error"]["kind"] != "device not connected":
            assert not slave.fault_pending(register), got[0]
            return got[0]
        time.sleep(0.1)


def start_slave(port):
    slave = TcpFaultSlave(port=port)
    for i in range(ENTRIES):
        slave.set(i, expected(i))
    return slave


def test_misbehaving_slave_never_gets_a_wrong_value_published(ns, broker):
    n_rounds = rounds(2)
    port = free_port()
    slave = start_slave(port)
    csv = [mapping_line(f"m/{i}", f"v{i}", port, 3, i + 1, poll=100) for i in range(ENTRIES)]
    csv += [mapping_line("w/set", name, port, fc, address, length=length, dtype=dtype)
            for name, (fc, address, dtype, length) in WRITABLE.items()]
    sub = Subscriber(broker.port, topics=("m/#",))
    acks = Subscriber(broker.port, topics=(ACK,))
    ids = iter(range(1, 1 << 30))
    start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_timeout=TIMEOUT_MS,
                                     write_ack_topic=ACK), csv)
    assert wait_until(lambda: len(values(sub, "m/0")) >= 5, 20)
    figures = Figures("slave_misbehaviour", ns.proc.pid, ns.host_tmp("dravink/dravink.log"))

    gaps = {}  # fault -> longest stretch without a read while it played
    restarts = []
    echo_acks = []
    try:
        for r in range(n_rounds):
            for n, (kind, how) in enumerate(FAULTS):
                address = (r + n) % ENTRIES
                name = kind + (f"_{how['delay']}" if kind == "late" else "")
                took = play_fault(slave, address, kind, how, ENTRIES)
                gaps[name] = max(gaps.get(name, 0), took)
            for name, _, register, value, field in ECHOES:
                echo_acks.append(play_echo(slave, broker, acks, ids, name, register, value, field))

            # Killed, and back on the same port a second later.
            slave.stop()
            time.sleep(1)
            back = time.time()
            slave = start_slave(port)
            connected = wait_logged_since(ns, rf"\[modbus\] 127\.0\.0\.1:{port} connected", back,
                                          25)
            restarts.append(round(connected - back, 1))
            reads = len(slave.reads())
            assert wait_until(lambda: len(slave.reads()) > reads + ENTRIES, 10)
    finally:
        slave.stop()
        acks.close()
    sub.close()

    wrong = [(t, v) for t, payload, _ in sub.snapshot()
             for v in [json.loads(payload)["value"]]
             if v != expected(int(t.split("/")[1]))]
    echoed_ok = [a for a in echo_acks if a["ok"] or a["error"]["kind"] != "response mismatch"]
    result = figures.finish(rounds=n_rounds, faults=n_rounds * (len(FAULTS) + len(ECHOES)),
                            messages=len(sub.snapshot()), wrong_values_published=len(wrong),
                            echo_writes=len(echo_acks), echo_writes_not_refused=len(echoed_ok),
                            slave_restarts=len(restarts),
                            reconnect_s_max=max(restarts, default=0),
                            fault_span_s_max=max(gaps.values()))
    print("longest span per fault (s):", gaps, flush=True)
    assert not wrong, f"wrong values published: {wrong[:20]}"
    assert not echoed_ok, f"writes answered with a wrong echo taken: {echoed_ok[:10]}"
    # A fault costs at most its time-out and a reconnect, never a stuck loop.
    assert max(gaps.values()) < scaled(5), gaps
    assert max(restarts) <= scaled(12), restarts
    assert result["fds_after"] <= result["fds_before"] + 2, result
    assert ns.running()
