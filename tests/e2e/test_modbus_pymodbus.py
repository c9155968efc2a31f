"""The Modbus library against an independent slave: pymodbus 3.0 over TCP on
loopback, and over RTU and ASCII through a socat pty pair. The library runs in
tests/modbus/modbus_probe, one fresh process per run."""

import socket
import sys
import threading
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from pymodbus_peers import PtyPair, PymodbusSlave, probe, scaled  # noqa: E402


@pytest.fixture(params=["tcp", "rtu", "ascii"])
def link(request):
    """(probe arguments up to the unit, slave) for each framing."""
    if request.param == "tcp":
        with PymodbusSlave("tcp") as slave:
            yield ["tcp", "127.0.0.1", slave.port], slave
    else:
        with PtyPair() as pty, PymodbusSlave(request.param, pty.a) as slave:
            yield [request.param, pty.b, "19200", "N", "8", "1"], slave


def run(link_args, unit, *ops):
    status, lines = probe(["--timeout-ms", "2000", *link_args, str(unit), *ops])
    assert status == 0, lines
    assert len(lines) == len(ops), lines
    return lines


def test_reads_return_the_slaves_data(link):
    args, slave = link
    lines = run(args, 1, "rc:0:10", "rdi:3:4", "rhr:0:3", "rir:5:2")
    assert lines == [
        "OK 10 1 0 0 1 0 0 1 0 0 1",
        "OK 4 1 0 1 0",
        "OK 3 4096 4097 4098",
        "OK 2 8197 8198",
    ]


def test_writes_reach_the_slave(link):
    args, slave = link
    lines = run(args, 17, "wc:1:5", "wc:3:0", "wr:2:7", "wcs:10:1,0,1,1,0,0,1,1,1,0",
                "wrs:20:5,65535,7", "rc:10:10", "rhr:20:3")
    assert lines == ["OK 1", "OK 1", "OK 1", "OK 10", "OK 3",
                     "OK 10 1 0 1 1 0 0 1 1 1 0", "OK 3 5 65535 7"]
    tables = slave.dump()
    assert tables["co"][1] == 1 and tables["co"][3] == 0
    assert tables["co"][10:20] == [1, 0, 1, 1, 0, 0, 1, 1, 1, 0]
    assert tables["hr"][2] == 7
    assert tables["hr"][20:23] == [5, 65535, 7]
    assert tables["hr"][19] == 0x1000 + 19 and tables["hr"][23] == 0x1000 + 23


def test_largest_requests_of_each_function(link):
    args, slave = link
    regs = ",".join(str(0x4000 + i) for i in range(123))
    coils = ",".join("1" if i % 5 == 0 else "0" for i in range(1968))
    lines = run(args, 1, "rc:0:2000", "rdi:0:2000", "rhr:0:125", "rir:1000:125",
                f"wrs:100:{regs}", f"wcs:0:{coils}")
    assert lines[0].split()[:2] == ["OK", "2000"]
    assert [int(v) for v in lines[0].split()[2:]] == [int(i % 3 == 0) for i in range(2000)]
    assert [int(v) for v in lines[1].split()[2:]] == [int(i % 2 == 1) for i in range(2000)]
    assert [int(v) for v in lines[2].split()[2:]] == [0x1000 + i for i in range(125)]
    assert [int(v) for v in lines[3].split()[2:]] == [0x2000 + 1000 + i for i in range(125)]
    assert lines[4:] == ["OK 123", "OK 1968"]
    tables = slave.dump()
    assert tables["hr"][100:223] == [0x4000 + i for i in range(123)]
    assert tables["co"][0:1968] == [int(i % 5 == 0) for i in range(1968)]


def test_limits_and_exceptions(link):
    args, slave = link
    lines = run(args, 1, "rhr:1999:2", "rc:1990:20", "rhr:0:126", "wrs:0:" + ",".join(["1"] * 124),
                "rhr:0:1")
    assert lines == [
        "ERR base+2 Illegal data address",
        "ERR base+2 Illegal data address",
        "ERR base+16 Too many data",
        "ERR base+16 Too many data",
        "OK 1 4096",
    ]


def test_first_request_of_a_process_is_byte_exact():
    """A scripted peer records the very first request of a fresh process."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(scaled(10))
    seen = []

    def serve():
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(scaled(10))
            data = b""
            while len(data) < 12:
                chunk = conn.recv(12 - len(data))
                if not chunk:
                    break
                data += chunk
            seen.append(data)
            conn.sendall(bytes.fromhex("00 01 00 00 00 07 01 03 04 12 34 56 78"))

    thread = threading.Thread(target=serve)
    thread.start()
    try:
        status, lines = probe(["tcp", "127.0.0.1", str(listener.getsockname()[1]), "1",
                               "rhr:0:2"])
    finally:
        thread.join(scaled(15))
        listener.close()
    assert status == 0
    assert seen == [bytes.fromhex("00 01 00 00 00 06 01 03 00 00 00 02")]
    assert lines == ["OK 2 4660 22136"]
