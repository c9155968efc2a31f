"""SIGTERM under full load, round after round: 100 entries polled every
20 ms and published at QoS 1 while writes queue up behind a slow device.
Each time the daemon is gone within 2 seconds with exit status 0, its
connection-state file is whole (one line it would write), and its log ends
with whole lines, the shutdown's last line among them."""

import re
import signal
import subprocess
import time

from campaign import Figures, rounds
from dravink_harness import scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, state
from fault_slave import TcpFaultSlave

ENTRIES = 100
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}, .*")


def send_writes(port, count):
    body = "".join(f'{{"name":"w","value":{n}}}\n' for n in range(1, count + 1))
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-t", "t/w", "-q", "1",
                    "-l"], input=body.encode(), check=True, timeout=scaled(30))


def test_sigterm_under_load_leaves_whole_files(ns, broker):
    n_rounds = rounds(2)
    times = []
    with TcpFaultSlave() as slave:
        slave.write_delay = 0.02
        csv = [mapping_line(f"t/{i}", f"v{i}", slave.port, 3, i + 1, poll=20)
               for i in range(ENTRIES)]
        csv.append(mapping_line("t/w", "w", slave.port, 6, 1001, poll=200))
        for r in range(n_rounds):
            # What the round before left must not pass for this round's.
            for left in ("dravink/dravink.log", "dravink/mqtt_conn_state"):
                ns.host_tmp(left).unlink(missing_ok=True)
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, mqtt_qos=1,
                                             mqtt_clientid=f"dravink-term-{r}"), csv)
            ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\), mid:", timeout=20)
            figures = Figures("sigterm", ns.proc.pid, ns.host_tmp("dravink/dravink.log"))
            reads = len(slave.reads())
            assert wait_until(lambda: len(slave.reads()) > reads + 2 * ENTRIES, 20)
            send_writes(broker.port, 200)
            if r == n_rounds - 1:
                figures.finish(rounds=n_rounds, reads_on_slave=len(slave.reads()))
            start = time.monotonic()
            ns.proc.signal(signal.SIGTERM)
            status = ns.proc.wait(timeout=10)
            times.append(round(time.monotonic() - start, 2))
            ns.stop()
            assert status == 0, ns.stderr_text()[-2000:]
            code, _, text = state(ns)
            assert "\n" not in text.rstrip("\n"), text
            log = ns.log_text()
            assert log.endswith("\n")
            bad = [line for line in log.splitlines() if not LOG_LINE.fullmatch(line)]
            assert not bad, bad[:5]
    print(f"campaign sigterm: rounds={n_rounds} exit_s={times} exit_s_max={max(times)}",
          flush=True)
    assert max(times) <= scaled(2), times
