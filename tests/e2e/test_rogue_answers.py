"""Answers that are not the answer to the request they follow never become
values or acknowledgements. Write answers that echo another address, value or
quantity are response mismatches, never "ok"; an unsolicited frame that waits
on the connection or line before a request (on TCP one with the next
transaction identifier) is discarded and counted, never taken; Modbus ASCII
answers whose line form is broken in ways the LRC alone does not catch (noise,
a ':', CR or LF where digits belong, an odd number of digits, a byte count
that disagrees with the length) are refused, and noise before a frame's ':'
is passed over. Byte-level slaves (tests/support/fault_slave.py) give each
rogue answer once, with poison values; every value published is compared with
what the slave holds."""

import json

import pytest

from campaign import play_fault
from dravink_harness import DaemonRun, Subscriber, publish, wait_until
from dravink_daemon import broker_settings, log_lines, mapping_line, start_daemon, values
from fault_slave import AsciiFaultSlave, RtuFaultSlave, TcpFaultSlave

ACK = "gw/ack"
MISMATCH = 112345691  # the library's number for an answer that does not fit its request
A, B = 1111, 2222

# (entry, value written, its register or coil on the slave, echo field, what the log names)
ECHOES = [
    ("coil", True, 0, "address", "address 1 != 0"),
    ("coil", True, 0, "value", "value 0 != 65280"),
    ("reg", 1200, 1, "address", "address 2 != 1"),
    ("reg", 1200, 1, "value", "value 1201 != 1200"),
    ("coils", True, 2, "address", "address 3 != 2"),
    ("coils", True, 2, "quantity", "quantity 2 != 1"),
    ("regs", 70000, 4, "address", "address 5 != 4"),
    ("regs", 70000, 4, "quantity", "quantity 3 != 2"),
]
FC = {"coil": 5, "reg": 6, "coils": 15, "regs": 16}


def echo_entries(port):
    return [mapping_line("w/set", "coil", port, 5, 1, dtype="Boolean"),
            mapping_line("w/set", "reg", port, 6, 2),
            mapping_line("w/set", "coils", port, 15, 3, dtype="Boolean"),
            mapping_line("w/set", "regs", port, 16, 5, length="2")]


def test_write_answered_with_another_echo_is_never_ok(ns, broker):
    with TcpFaultSlave() as slave:
        sub = Subscriber(broker.port, topics=(ACK,))
        connected = rf"\[modbus\] 127\.0\.0\.1:{slave.port} connected$"
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0, write_ack_topic=ACK),
                         echo_entries(slave.port))
            ns.wait_for_log(connected, timeout=20)
            ns.wait_for_log(r"\[mqtt\] subscribe_cb\(\)")
            ids = iter(range(1, 1000))

            def answer(name, value):
                n = next(ids)
                publish(broker.port, "w/set", json.dumps({"name": name, "value": value, "id": n}))
                got = wait_until(lambda: [a for a in values(sub, ACK) if a["id"] == n], 15)
                assert got, (name, value, values(sub, ACK))
                return got[0]

            for n, (name, value, address, field, named) in enumerate(ECHOES, start=1):
                slave.fault(address, "echo", field=field)
                rogue = answer(name, value)
                assert not rogue["ok"], (field, rogue)
                assert rogue["error"] == {
                    "kind": "response mismatch", "code": MISMATCH,
                    "text": f"the answer does not echo the write: {named}"}, rogue
                ns.wait_for_log(rf"\[modbus\] 127\.0\.0\.1: id=1, fc={FC[name]}, "
                                rf"address={address + 1}, response mismatch, {named} "
                                rf"\(ret={MISMATCH}\)$")
                # The link is made again, and the same write is then taken
                # (until it is, the device is not connected).
                assert wait_until(lambda: len(slave.connections) > n, 10), slave.connections
                good = wait_until(lambda: (a := answer(name, value))["ok"] and a, 10)
                assert good and good["error"] is None, values(sub, ACK)[-3:]
            others = [a for a in values(sub, ACK) if not a["ok"]
                      and a["error"]["kind"] != "response mismatch"]
            assert {a["error"]["kind"] for a in others} <= {"device not connected"}, others
            assert len(slave.connections) == len(ECHOES) + 1
            # Every write reached the slave as asked: the rogue answers came
            # after the writes, not in place of them.
            assert len(slave.writes()) == 2 * len(ECHOES)
        finally:
            sub.close()


def only_held(sub, expected):
    """Every value published on each topic of expected is the one held there."""
    for topic, value in expected.items():
        got = {m["value"] for m in values(sub, topic)}
        assert got == {value}, (topic, got)


def serial_case(tmp_path, slave, framing):
    run = DaemonRun(tmp_path / "case", serial=slave.path)
    # b before a: the request that follows a's answer in a cycle is b's.
    csv = [mapping_line("r/b", "b", None, 3, 2, poll=100, host="Expansion Port1",
                        framing=framing),
           mapping_line("r/a", "a", None, 3, 1, poll=100, host="Expansion Port1",
                        framing=framing)]
    return run, csv


def test_tcp_frame_waiting_before_the_request_is_never_taken(ns, broker):
    with TcpFaultSlave() as slave:
        slave.set(0, A, B)
        csv = [mapping_line("r/a", "a", slave.port, 3, 1, poll=100),
               mapping_line("r/b", "b", slave.port, 3, 2, poll=100)]
        sub = Subscriber(broker.port, topics=("r/#",))
        try:
            start_daemon(ns, broker_settings(broker, mb_startup_delay=0), csv)
            assert wait_until(lambda: values(sub, "r/a") and values(sub, "r/b"), 15)
            for n in range(5):
                # Behind an answer, one for the request that comes next, with
                # its transaction identifier.
                play_fault(slave, n % 2, "ahead", {}, 2)
            only_held(sub, {"r/a": A, "r/b": B})
            ns.wait_for_log(r"\[modbus\] 127\.0\.0\.1: id=1, fc=3, address=\d, 11 bytes that came "
                            r"before the request discarded$", count=5)
            assert not log_lines(ns, r"re-connecting"), "a frame from before was taken as wrong"
        finally:
            sub.close()


@pytest.mark.parametrize("framing, slave_class, length", [("RTU", RtuFaultSlave, 7),
                                                          ("ASCII", AsciiFaultSlave, 15)])
def test_serial_frame_waiting_before_the_request_is_discarded_and_counted(
        tmp_path, broker, framing, slave_class, length):
    with slave_class() as slave:
        slave.set(0, A, B)
        run, csv = serial_case(tmp_path, slave, framing)
        sub = Subscriber(broker.port, topics=("r/#",))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0,
                                              ser_port1_baudrate=19200), csv)
            assert wait_until(lambda: values(sub, "r/a") and values(sub, "r/b"), 15)
            for n in range(1, 4):
                play_fault(slave, 0, "ahead", {}, 2)
                run.wait_for_log(rf"\[modbus\] Expansion Port1: id=1, fc=3, address=2, {length} "
                                 r"bytes that came before the request discarded$", count=n)
            only_held(sub, {"r/a": A, "r/b": B})
        finally:
            sub.close()
            run.stop()


# (fault, its settings, the response mismatch the request fails with; None: taken)
ASCII_FAULTS = [
    pytest.param("noise_before", {}, None, id="noise-before"),
    pytest.param("noise_inside", {}, "no hexadecimal digit", id="noise-inside"),
    pytest.param("colon_inside", {}, "colon inside the frame", id="colon-inside"),
    pytest.param("trailer", {"trailer": b"\n\n"}, "end of frame", id="no-cr"),
    pytest.param("trailer", {"trailer": b"\r\r"}, "end of frame", id="no-lf"),
    pytest.param("trailer", {"trailer": b"0D0A"}, "end of frame", id="trailer-as-digits"),
    pytest.param("odd", {}, "odd number of digits", id="odd-digits"),
    pytest.param("count", {}, "end of frame", id="count-short"),
    pytest.param("unit", {"unit": 7}, "unit", id="other-unit"),
    pytest.param("function", {}, "function", id="other-function"),
]


@pytest.mark.parametrize("kind, how, refused", ASCII_FAULTS)
def test_ascii_answer_outside_the_line_form_is_never_published(tmp_path, broker, kind, how,
                                                                refused):
    with AsciiFaultSlave() as slave:
        slave.set(0, A, B)
        run, csv = serial_case(tmp_path, slave, "ASCII")
        sub = Subscriber(broker.port, topics=("r/#",))
        failed = r"\[modbus\] Expansion Port1: id=1, .*fc=3, address=1 ret="
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0,
                                              ser_port1_baudrate=19200), csv)
            assert wait_until(lambda: values(sub, "r/a") and values(sub, "r/b"), 15)
            for _ in range(2):
                seen = len(values(sub, "r/a"))
                play_fault(slave, 0, kind, how, 2)
                if refused is None:
                    # Passed over: the answer behind the noise is a's value.
                    assert wait_until(lambda: len(values(sub, "r/a")) > seen, 5)
            # Polling goes on: a and b are read again after the last one.
            seen = len(values(sub, "r/a")), len(values(sub, "r/b"))
            assert wait_until(lambda: len(values(sub, "r/a")) > seen[0] + 2
                              and len(values(sub, "r/b")) > seen[1] + 2, 10)
            only_held(sub, {"r/a": A, "r/b": B})
            if refused is not None:
                run.wait_for_log(r"\[modbus\] Expansion Port1: id=1, fc=3, address=1, response "
                                 rf"mismatch, {refused} ", count=2)
                run.wait_for_log(r"\[modbus\] Expansion Port1: re-connecting$", count=2)
            assert len(log_lines(run, failed)) == (0 if refused is None else 2), \
                log_lines(run, r"Expansion Port1: id=1")
        finally:
            sub.close()
            run.stop()
