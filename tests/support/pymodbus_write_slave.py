#!/usr/bin/python3
"""A pymodbus 3.0 TCP slave that records every write it receives, for the
write-path tests, and the class that runs it from a test (WriteSlave).

Serves one data store for every unit address on 127.0.0.1 (zero mode, 2000
points per table, all 0 at start). Each write request (function codes 5, 6, 15
and 16) is recorded in arrival order as [function code, first address, values],
with coils as 0 or 1. Prints "READY <port>" once serving. Commands on stdin:
  writes  prints the recorded writes as one JSON line
  dump    prints the coils and holding registers as one JSON line
  quit    stops the slave
"""
import json
import os
import select
import subprocess
import sys
import time
from pathlib import Path

PYTHON = "/usr/bin/python3"
POINTS = 2000
TIMING = float(os.environ.get("DRAVINK_TIMING", "1"))


def _serve():
    import asyncio
    import logging

    from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                    ModbusSlaveContext)
    from pymodbus.framer.socket_framer import ModbusSocketFramer
    from pymodbus.server.async_io import ModbusTcpServer

    writes = []

    class RecordingContext(ModbusSlaveContext):
        def setValues(self, fc_as_hex, address, values):  # noqa: N802 (pymodbus name)
            writes.append([int(fc_as_hex), int(address), [int(v) for v in values]])
            super().setValues(fc_as_hex, address, values)

    def block():
        return ModbusSequentialDataBlock(0, [0] * POINTS)

    store = RecordingContext(co=block(), di=block(), hr=block(), ir=block(), zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)

    async def commands():
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            word = line.strip()
            if word == "writes":
                print(json.dumps(writes), flush=True)
            elif word == "dump":
                print(json.dumps({"co": [int(v) for v in store.getValues(1, 0, POINTS)],
                                  "hr": [int(v) for v in store.getValues(3, 0, POINTS)]}),
                      flush=True)
            elif word == "quit" or not line:
                return

    async def main():
        logging.basicConfig(level=logging.CRITICAL)
        server = ModbusTcpServer(context, ModbusSocketFramer, None, ("127.0.0.1", 0),
                                 allow_reuse_address=True)
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        print(f"READY {server.server.sockets[0].getsockname()[1]}", flush=True)
        await commands()
        await server.shutdown()
        task.cancel()

    asyncio.run(main())


class WriteSlave:
    """Runs this script as a separate process; stop() ends it by its own pid."""

    def __init__(self):
        self.proc = subprocess.Popen([PYTHON, str(Path(__file__).resolve())],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self._line(20)
        if not line or not line.startswith("READY "):
            self.stop()
            raise RuntimeError(f"write slave did not start: {line!r}")
        self.port = int(line.split()[1])

    def _line(self, timeout):
        deadline = time.monotonic() + timeout * TIMING
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                return self.proc.stdout.readline()
            if self.proc.poll() is not None:
                return None
        return None

    def _ask(self, word):
        self.proc.stdin.write(word + "\n")
        self.proc.stdin.flush()
        return json.loads(self._line(10))

    def writes(self):
        """Every write so far, in arrival order: [[fc, address, values], ...]."""
        return self._ask("writes")

    def dump(self):
        """{"co": [...], "hr": [...]}, 2000 points each."""
        return self._ask("dump")

    def wait_writes(self, count, timeout=10):
        """Waits until at least count writes arrived; returns all of them."""
        deadline = time.monotonic() + timeout * TIMING
        while True:
            got = self.writes()
            if len(got) >= count or time.monotonic() >= deadline:
                return got
            time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=5 * TIMING)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    _serve()
