"""The pauses a device needs: mb_tcp_delay and ser_port1_delay keep the line
silent between the end of a transaction (the answer, or the time-out when
none came) and the next request; mb_connect_delay waits after each TCP
connection before its first request. The slave notes when each request came
in and when each answer went out, and every gap is at least the configured
one (lower bounds only: how much longer is the engine's business). Unit 1
answers 100 ms after each request, so that a pause counted from the request
would show; unit 2 never answers."""

from contextlib import contextmanager

import pytest

from dravink_harness import DaemonRun, Subscriber, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from fault_slave import RtuFaultSlave, TcpFaultSlave

GAP_S = 0.15
CONNECT_S = 0.3
ANSWER_S = 0.1
TIMEOUT_S = 0.4
# How much later than the daemon the slave may see a connection or a
# request: its threads take them from the kernel.
SLACK_S = 0.02
KEY_SETS = [pytest.param({}, id="one-thread"), pytest.param({"mb_parallel": 1}, id="parallel")]


def gaps_too_short(arrivals):
    """(from, to, gap) of consecutive requests on one connection where the
    line was not left silent long enough after the first one ended."""
    short = []
    for before, after in zip(arrivals, arrivals[1:]):
        if before.connection != after.connection:
            continue
        if before.answered is not None:
            gap, need = after.at - before.answered, GAP_S
        else:
            gap, need = after.at - before.at, TIMEOUT_S + GAP_S - SLACK_S
        if gap < need:
            short.append((before, after, round(gap, 4)))
    return short


@contextmanager
def line_running(tmp_path, broker, framing, keys, poll_ms):
    """The daemon polling a and b on unit 1 and q on the silent unit 2 of a
    slave on framing, every poll_ms; yields (slave, namespace, subscriber)."""
    slave = TcpFaultSlave() if framing == "TCP" else RtuFaultSlave()
    slave.set(0, 7, 8)
    slave.unit_mode(1, "late", delay=ANSWER_S)
    slave.unit_mode(2, "silent")
    if framing == "TCP":
        where = {"port": slave.port}
        pauses = {"mb_tcp_delay": int(GAP_S * 1000), "mb_connect_delay": int(CONNECT_S * 1000)}
    else:
        where = {"host": "Expansion Port1", "framing": "RTU"}
        pauses = {"ser_port1_delay": int(GAP_S * 1000), "ser_port1_baudrate": 9600}
    csv = [mapping_line("p/a", "a", fc=3, address=1, poll=poll_ms, **where),
           mapping_line("p/b", "b", fc=3, address=2, poll=poll_ms, **where),
           mapping_line("p/q", "q", fc=3, address=1, poll=poll_ms, unit=2, **where)]
    with slave:
        run = DaemonRun(tmp_path / "case", serial=slave.path if framing == "RTU" else None)
        sub = Subscriber(broker.port, topics=("p/#",))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0,
                                              mb_timeout=int(TIMEOUT_S * 1000), **pauses, **keys),
                         csv)
            yield slave, run, sub
        finally:
            sub.close()
            run.stop()


@pytest.mark.parametrize("keys", KEY_SETS)
@pytest.mark.parametrize("framing", ["TCP", "RTU"])
def test_line_is_silent_for_the_configured_pauses(tmp_path, broker, framing, keys):
    # A poll interval the line can carry with its pauses: a, b and a probe
    # of q take 1.05 s.
    with line_running(tmp_path, broker, framing, keys, 1500) as (slave, run, sub):
        assert wait_until(lambda: len(slave.arrivals(1)) >= 10
                          and len(slave.arrivals(2)) >= 3, 30), slave.arrivals()[-5:]
        if framing == "TCP":
            # A new connection, which waits again before its first request.
            slave.fault(0, "reset")
            assert wait_until(lambda: len([a for a in slave.arrivals(1)
                                           if a.connection == 1]) >= 4, 20), \
                (slave.connections, slave.arrivals()[-5:])
        arrivals = slave.arrivals()
        assert not gaps_too_short(arrivals), gaps_too_short(arrivals)[:5]
        if framing == "TCP":
            for index, accepted in enumerate(slave.connections):
                first = next(a for a in arrivals if a.connection == index)
                assert first.at - accepted >= CONNECT_S - SLACK_S, (index, first, accepted)
        assert {m["value"] for m in values(sub, "p/a")} == {7}
        assert {m["value"] for m in values(sub, "p/b")} == {8}


@pytest.mark.parametrize("keys", KEY_SETS)
@pytest.mark.parametrize("framing", ["TCP", "RTU"])
def test_busy_line_with_a_pause_still_reads_every_entry(tmp_path, broker, framing, keys):
    # Asked more often than the line carries (each read of unit 1 takes
    # 250 ms with its pause): every entry is still read, less often.
    with line_running(tmp_path, broker, framing, keys, 100) as (slave, run, sub):
        assert wait_until(lambda: len(values(sub, "p/a")) >= 3 and len(values(sub, "p/b")) >= 3
                          and slave.arrivals(2), 10), \
            (len(values(sub, "p/a")), len(values(sub, "p/b")), len(slave.arrivals(2)))
        assert not gaps_too_short(slave.arrivals())
