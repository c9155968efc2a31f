"""Polling over a serial port: a pseudo-terminal bound on /dev/ttyS0 in the
daemon's namespace, a pymodbus slave on its other end, once with RTU and once
with ASCII framing."""

import pytest

from dravink_harness import DaemonRun, Subscriber, wait_until
from dravink_daemon import broker_settings, mapping_line, start_daemon, values
from pymodbus_engine_slave import EngineSlave
from pymodbus_peers import PtyPair


@pytest.mark.parametrize("framing", ["RTU", "ASCII"])
def test_serial_device_is_polled(tmp_path, broker, framing):
    with PtyPair() as pty, EngineSlave(framer=framing.lower(), device=pty.a, baud=9600) as slave:
        slave.set("hr", 0, 1234, 0x4142)
        run = DaemonRun(tmp_path / "case", serial=pty.b)
        csv = [mapping_line("s/n", "n", None, 3, 1, dtype="Integer", poll=200,
                            host="Expansion Port1", framing=framing),
               mapping_line("s/t", "t", None, 3, 2, dtype="Unsigned Integer", poll=200,
                            on_change="yes", host="Expansion Port1", framing=framing)]
        sub = Subscriber(broker.port, topics=("s/#",))
        try:
            start_daemon(run, broker_settings(broker, mb_startup_delay=0,
                                              ser_port1_baudrate=9600), csv)
            run.wait_for_log(rf"\[modbus\] Expansion Port1:{framing} connected$")
            assert wait_until(lambda: values(sub, "s/n") and values(sub, "s/t"), 15)
            first = values(sub, "s/n")[0]
            assert (first["value"], first["ip"], first["port"]) == (1234, "", 0)
            assert values(sub, "s/t")[0]["value"] == str(0x4142)
            slave.set("hr", 0, 4321)
            assert wait_until(lambda: values(sub, "s/n")[-1]["value"] == 4321, 10)
            assert f"Expansion Port1:{framing}, id:1, timeout:1000\n" in run.stdout_text()
        finally:
            sub.close()
            run.stop()
