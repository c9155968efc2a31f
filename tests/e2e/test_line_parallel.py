"""A worker per device (mb_parallel=1): a write to a Modbus TCP device goes out
while a 9600-baud RTU line beside it waits for a unit that never answers. The
RTU slave notes when each request to the silent unit came; a write requested
right then reaches the TCP slave long before that request's time-out could
end, and the TCP device is read on at its rate meanwhile. Figures of the write latency belong to the line benchmark (bench/), this
case holds a loose bound only."""

import json
import time

from dravink_harness import DaemonRun, Subscriber, publish, scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from fault_slave import RtuFaultSlave, TcpFaultSlave

TIMEOUT_S = scaled(3)
SERIAL = {"host": "Expansion Port1", "framing": "RTU"}


def test_write_to_tcp_device_does_not_wait_for_a_busy_serial_line(tmp_path, broker):
    with RtuFaultSlave() as line, TcpFaultSlave() as tcp:
        line.set(0, 11, 12)
        line.unit_mode(5, "silent")
        tcp.set(9, 99)
        csv = [mapping_line("s/quiet", "q", fc=3, address=1, poll=500, unit=5, **SERIAL),
               mapping_line("s/a", "a", fc=3, address=1, poll=200, **SERIAL),
               mapping_line("s/b", "b", fc=3, address=2, poll=200, **SERIAL),
               mapping_line("t/w", "w", tcp.port, 6, 1),
               mapping_line("t/r", "r", tcp.port, 3, 10, poll=200)]
        run = DaemonRun(tmp_path / "case", serial=line.path)
        sub = Subscriber(broker.port, topics=("s/#", "t/#"))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0, mb_parallel=1,
                                              ser_port1_baudrate=9600,
                                              mb_timeout=int(TIMEOUT_S * 1000)), csv)
            assert wait_until(lambda: values(sub, "t/r") and values(sub, "s/a"), 15)
            for n in range(1, 4):
                # A new request to the silent unit: the line is now held for
                # its time-out.
                seen = len(line.arrivals(5))
                assert wait_until(lambda: len(line.arrivals(5)) > seen, 3 * TIMEOUT_S + 15)
                busy_since = line.arrivals(5)[-1].at
                sent = time.monotonic()
                assert sent - busy_since < TIMEOUT_S / 3
                publish(broker.port, "t/w", json.dumps({"name": "w", "value": 100 + n}))

                def written():
                    return [a for a in tcp.arrivals() if a.fc == 6][n - 1:]

                assert wait_until(written, TIMEOUT_S), (n, tcp.arrivals()[-3:])
                took = written()[0].at - sent
                assert written()[0].at < busy_since + TIMEOUT_S, (n, took)
                assert took < TIMEOUT_S / 3, (n, took)
                # The serial line was indeed still waiting for the silent unit.
                later = [a for a in line.arrivals() if a.at > busy_since]
                assert not later or later[0].at > written()[0].at, (n, took)
                # And the TCP device was read on meanwhile, at about its rate.
                end = busy_since + TIMEOUT_S
                assert wait_until(lambda: time.monotonic() > end, TIMEOUT_S + 1)
                reads = [a for a in tcp.arrivals() if a.fc == 3 and busy_since < a.at < end]
                assert len(reads) >= 0.5 * TIMEOUT_S / 0.2, (n, len(reads))
            assert [w[2] for w in tcp.writes()] == [[101], [102], [103]]
            assert {m["value"] for m in values(sub, "s/a")} == {11}
            assert not values(sub, "s/quiet")
        finally:
            sub.close()
            run.stop()
