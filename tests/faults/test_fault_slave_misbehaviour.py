"""A Modbus TCP slave that misbehaves in every way the field has shown, round
after round, under 10 entries polled every 100 ms: it stalls, answers just
under and just over the time-out, answers with garbage, with another
transaction identifier, unit or function code, with short and long byte
counts, in two pieces, with an extra answer behind the right one, resets the
connection, and is killed and comes back. The faulty answers carry poison
values: no published value may ever differ from the register it names.
Polling never stands still longer than a time-out allows, except while the
slave is gone, and the daemon reconnects within its 10-second policy once
it is back."""

import json
import time

from campaign import Figures, play_fault, rounds, wait_logged_since
from dravink_harness import Subscriber, free_port, scaled, wait_until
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
]



def expected(i):
    return 1000 + i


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
    sub = Subscriber(broker.port, topics=("m/#",))
    start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_timeout=TIMEOUT_MS), csv)
    assert wait_until(lambda: len(values(sub, "m/0")) >= 5, 20)
    figures = Figures("slave_misbehaviour", ns.proc.pid, ns.host_tmp("dravink/dravink.log"))

    gaps = {}  # fault -> longest stretch without a read while it played
    restarts = []
    try:
        for r in range(n_rounds):
            for n, (kind, how) in enumerate(FAULTS):
                address = (r + n) % ENTRIES
                name = kind + (f"_{how['delay']}" if kind == "late" else "")
                took = play_fault(slave, address, kind, how, ENTRIES)
                gaps[name] = max(gaps.get(name, 0), took)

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
    sub.close()

    wrong = [(t, v) for t, payload, _ in sub.snapshot()
             for v in [json.loads(payload)["value"]]
             if v != expected(int(t.split("/")[1]))]
    result = figures.finish(rounds=n_rounds, faults=n_rounds * len(FAULTS),
                            messages=len(sub.snapshot()), wrong_values_published=len(wrong),
                            slave_restarts=len(restarts),
                            reconnect_s_max=max(restarts, default=0),
                            fault_span_s_max=max(gaps.values()))
    print("longest span per fault (s):", gaps, flush=True)
    assert not wrong, f"wrong values published: {wrong[:20]}"
    # A fault costs at most its time-out and a reconnect, never a stuck loop.
    assert max(gaps.values()) < scaled(5), gaps
    assert max(restarts) <= scaled(12), restarts
    assert result["fds_after"] <= result["fds_before"] + 2, result
    assert ns.running()
