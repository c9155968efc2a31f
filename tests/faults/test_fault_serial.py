"""A serial slave on a pseudo-terminal that misbehaves round after round
under four entries polled every 100 ms. In RTU it sends noise, answers with
a broken CRC, sends half an answer, and stays silent; in ASCII it breaks the
line form of its answers (noise before and inside a frame, a ':' inside it,
a missing CR or LF, the trailer as digits, an odd number of digits, a byte
count that disagrees with the length, another unit or function under a good
LRC); in both it answers late and sends an unsolicited answer before the next
request. The faulty answers carry poison values: no published value may ever
differ from the register it names, and polling never stands still beyond a
time-out and the line's quiet guard."""

import json

import pytest

from campaign import Figures, play_fault, rounds
from dravink_harness import DaemonRun, Subscriber, scaled, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from fault_slave import AsciiFaultSlave, RtuFaultSlave

ENTRIES = 4
TIMEOUT_MS = 300
COMMON = [("silent", {}), ("late", {"delay": 0.2}), ("late", {"delay": 0.4}), ("unit", {}),
          ("ahead", {})]
FAULTS = {
    "RTU": [("noise", {"count": 9}), ("noise", {"count": 40}), ("crc", {}), ("partial", {})]
    + COMMON,
    "ASCII": [("noise_before", {}), ("noise_inside", {}), ("colon_inside", {}),
              ("trailer", {"trailer": b"\n\n"}), ("trailer", {"trailer": b"\r\r"}),
              ("trailer", {"trailer": b"0D0A"}), ("trailer", {"trailer": b"\n"}), ("odd", {}),
              ("count", {}), ("function", {})] + COMMON,
}
SLAVES = {"RTU": RtuFaultSlave, "ASCII": AsciiFaultSlave}
# The figures' names: the RTU campaign's are those it always had.
FIGURES = {"RTU": "serial", "ASCII": "serial_ascii"}


def expected(i):
    return 2000 + i


def fault_name(kind, how):
    shown = how.get("delay", how.get("count", how.get("trailer", "")))
    return kind + (f"_{shown.hex() if isinstance(shown, bytes) else shown}" if how else "")


@pytest.mark.parametrize("framing", ["RTU", "ASCII"])
def test_noisy_serial_line_never_gets_a_wrong_value_published(tmp_path, broker, framing):
    n_rounds = rounds(2)
    faults = FAULTS[framing]
    with SLAVES[framing]() as slave:
        for i in range(ENTRIES):
            slave.set(i, expected(i))
        run = DaemonRun(tmp_path / "case", serial=slave.path)
        csv = [mapping_line(f"s/{i}", f"v{i}", None, 3, i + 1, poll=100, host="Expansion Port1",
                            framing=framing) for i in range(ENTRIES)]
        sub = Subscriber(broker.port, topics=("s/#",))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0, mb_timeout=TIMEOUT_MS,
                                              ser_port1_baudrate=19200), csv)
            assert wait_until(lambda: len(values(sub, "s/0")) >= 3, 20)
            figures = Figures(FIGURES[framing], run.proc.pid, run.host_tmp("dravink/dravink.log"))
            spans = {}
            for r in range(n_rounds):
                for n, (kind, how) in enumerate(faults):
                    address = (r + n) % ENTRIES
                    name = fault_name(kind, how)
                    took = play_fault(slave, address, kind, how, ENTRIES)
                    spans[name] = max(spans.get(name, 0), took)
            wrong = [(t, v) for t, payload, _ in sub.snapshot()
                     for v in [json.loads(payload)["value"]]
                     if v != expected(int(t.split("/")[1]))]
            result = figures.finish(rounds=n_rounds, faults=n_rounds * len(faults),
                                    messages=len(sub.snapshot()),
                                    wrong_values_published=len(wrong),
                                    fault_span_s_max=max(spans.values()))
            print("longest span per fault (s):", spans, flush=True)
            assert not wrong, f"wrong values published: {wrong[:20]}"
            assert max(spans.values()) < scaled(5), spans
            assert result["fds_after"] <= result["fds_before"] + 2, result
            assert run.running()
        finally:
            sub.close()
            run.stop()
