"""A unit that does not answer costs its own time only. A Modbus TCP gateway
whose unit 2 never answers, listed before two healthy unit-1 entries on the
same address and port: the healthy entries keep their rate, unit 2 is asked
again at doubling waits up to 10 s, the device status lists it as silent, and
once it answers it is read again within the longest wait and the status
forgets it. Then a unit that always answers after the time-out, on an RTU line
and behind a TCP gateway: its neighbour keeps its rate and its late answers are
never taken for the neighbour's. Byte-level slaves with several units
(tests/support/fault_slave.py), each case with the line keys off, with a worker
per device and with merged reads."""

import json
import time

import pytest

from dravink_harness import DaemonRun, Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from fault_slave import POISON, RtuFaultSlave, TcpFaultSlave

KEY_SETS = [pytest.param({}, id="keys-off"), pytest.param({"mb_parallel": 1}, id="parallel"),
            pytest.param({"mb_merge_gap": 8}, id="merged")]
POLL_MS = 200
TIMEOUT_MS = 300
STATUS = "gw/status"
HEALTHY = {"h/a": 1111, "h/b": 2222}
SILENT_VALUE = 3333
LONGEST_WAIT_S = 10


def probe_waits_s(count):
    """The waits after each of a silent unit's first count time-outs."""
    return [min(POLL_MS / 1000 * 2 ** k, LONGEST_WAIT_S) for k in range(count)]


def arrivals_of(slave, unit, count, timeout):
    got = wait_until(lambda: len(slave.arrivals(unit)) >= count and slave.arrivals(unit),
                     timeout)
    assert got and len(got) >= count, (unit, len(got or []), count)
    return got


def published(sub):
    return {topic: len(values(sub, topic)) for topic in HEALTHY}


def device_statuses(sub, port):
    topic = f"{STATUS}/devices/127.0.0.1:{port}"
    return [json.loads(m[1]) for m in sub.snapshot() if m[0] == topic]


@pytest.mark.parametrize("keys", KEY_SETS)
def test_gateway_unit_that_never_answers_costs_its_own_time_only(ns, broker, keys):
    with TcpFaultSlave() as slave:
        slave.set(0, HEALTHY["h/a"], HEALTHY["h/b"])
        slave.unit_mode(2, "silent")
        slave.set(0, SILENT_VALUE, unit=2)
        csv = [mapping_line("u2/v", "v", slave.port, 3, 1, poll=POLL_MS, unit=2),
               mapping_line("h/a", "a", slave.port, 3, 1, poll=POLL_MS),
               mapping_line("h/b", "b", slave.port, 3, 2, poll=POLL_MS)]
        sub = Subscriber(broker.port, topics=("h/#", "u2/#", f"{STATUS}/devices/#"))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mb_timeout=TIMEOUT_MS,
                                             status_topic=STATUS, status_interval=1, **keys),
                         csv)
            ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=2, unit silent: its entries wait "
                            rf"until it answers, asked again in {POLL_MS} ms$", timeout=15)
            # Unit 2 is asked at doubling waits from its interval, each
            # counted from the end of the time-out; until the wait reaches
            # its longest, the healthy entries are read in between.
            waits = probe_waits_s(7)
            asked = arrivals_of(slave, 2, 4, 15)
            start, seen = time.monotonic(), published(sub)
            asked = arrivals_of(slave, 2, 7, sum(waits) + 10)
            window, now = time.monotonic() - start, published(sub)
            expected = window / (POLL_MS / 1000)
            for topic in HEALTHY:
                got = now[topic] - seen[topic]
                assert got >= 0.8 * expected, (topic, got, expected, window)
            times = [a.at for a in asked]
            for k in range(6):
                assert times[k + 1] - times[k] >= TIMEOUT_MS / 1000 + waits[k] - 0.02, \
                    (k, [round(b - a, 3) for a, b in zip(times, times[1:])])
            silent = [s for s in device_statuses(sub, slave.port) if s.get("silent_units")]
            assert silent and all(s["silent_units"] == [2] for s in silent), \
                device_statuses(sub, slave.port)
            assert not values(sub, "u2/v")

            # It answers from now on: asked again once the longest wait
            # after its latest time-out is over, then read at its interval.
            slave.unit_mode(2, "answer")
            back = scaled(TIMEOUT_MS / 1000 + LONGEST_WAIT_S + POLL_MS / 1000 + 2)
            assert wait_until(lambda: len(values(sub, "u2/v")) >= 3, back), \
                [round(a.at - times[-1], 3) for a in slave.arrivals(2)]
            assert slave.arrivals(2)[7].at - times[6] >= TIMEOUT_MS / 1000 + LONGEST_WAIT_S - 0.02
            ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=2, unit answers again after \d+ s$")
            assert wait_until(lambda: "silent_units" not in device_statuses(sub, slave.port)[-1],
                              5), device_statuses(sub, slave.port)[-3:]
            assert {m["value"] for m in values(sub, "u2/v")} == {SILENT_VALUE}
            for topic, held in HEALTHY.items():
                assert {m["value"] for m in values(sub, topic)} == {held}, topic
            # One unit of two was silent: the connection was never dropped.
            assert not log_lines(ns, r"re-connecting"), log_lines(ns, r"\[modbus\]")
            assert len(slave.connections) == 1
        finally:
            sub.close()


LATE = {"b/v": 2222}
# (framing, how late unit 3 answers in s, keys). On the RTU line an answer
# just after the time-out falls into the quiet guard that follows it; a later
# one meets the next request, to unit 1.
LATE_CASES = [
    pytest.param("RTU", 0.35, {}, id="rtu-in-guard"),
    *[pytest.param("RTU", 0.8, p.values[0], id=f"rtu-past-guard-{p.id}") for p in KEY_SETS],
    pytest.param("TCP", 0.45, {}, id="tcp"),
]


@pytest.mark.parametrize("framing,late_s,keys", LATE_CASES)
def test_unit_that_always_answers_late_never_starves_nor_feeds_its_neighbour(
        tmp_path, broker, framing, late_s, keys):
    slave = RtuFaultSlave() if framing == "RTU" else TcpFaultSlave()
    with slave:
        slave.set(0, LATE["b/v"])
        slave.unit_mode(3, "late", delay=late_s)
        slave.set(0, POISON, unit=3)
        where = ({"host": "Expansion Port1", "framing": "RTU"} if framing == "RTU"
                 else {"port": slave.port})
        csv = [mapping_line("a/v", "v", fc=3, address=1, poll=POLL_MS, unit=3, **where),
               mapping_line("b/v", "v", fc=3, address=1, poll=POLL_MS, **where)]
        run = DaemonRun(tmp_path / "case", serial=slave.path if framing == "RTU" else None)
        sub = Subscriber(broker.port, topics=("a/#", "b/#"))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0, mb_timeout=TIMEOUT_MS,
                                              ser_port1_baudrate=9600, **keys), csv)
            # Each request to unit 3 costs the line its time-out and the quiet
            # guard after it, and on RTU an answer later than that makes the
            # next read of unit 1 fail (another unit's answer) with a guard of
            # its own: about 1.2 s at 9600 baud. Between two such requests
            # unit 1 is read at its interval; over several, at 70 % at least.
            waits = probe_waits_s(7)
            arrivals_of(slave, 3, 4, 15)
            start, seen = time.monotonic(), len(values(sub, "b/v"))
            sixth = arrivals_of(slave, 3, 6, sum(waits[:5]) + 10)[5].at
            wait_until(lambda: time.monotonic() >= sixth + 1.5, 5)
            quiet, quiet_seen = time.monotonic(), len(values(sub, "b/v"))
            asked = arrivals_of(slave, 3, 7, waits[5] + 10)
            end, got = time.monotonic(), len(values(sub, "b/v"))
            window = (end - start, got - seen, (end - start) / (POLL_MS / 1000))
            between = (end - quiet, got - quiet_seen, (end - quiet) / (POLL_MS / 1000))
            assert window[1] >= 0.7 * window[2], window
            assert between[1] >= 0.85 * between[2], between
            times = [a.at for a in asked]
            for k in range(6):
                assert times[k + 1] - times[k] >= TIMEOUT_MS / 1000 + waits[k] - 0.02, \
                    (k, [round(b - a, 3) for a, b in zip(times, times[1:])])
            assert {m["value"] for m in values(sub, "b/v")} == {LATE["b/v"]}
            assert not values(sub, "a/v")
            if framing == "TCP":
                # The late answer reaches the next request of unit 1: waiting
                # when it goes out (discarded before it), or after it (its
                # transaction identifier is an earlier one's).
                assert log_lines(run, r"\[modbus\] 127\.0\.0\.1: id=1, fc=3, address=1, (late "
                                      r"answers to earlier requests discarded: 1|\d+ bytes that "
                                      r"came before the request discarded)$")
        finally:
            sub.close()
            run.stop()
