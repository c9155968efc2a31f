#!/usr/bin/python3
"""A controllable pymodbus 3.0 slave for the polling engine's tests.

Run as a program it serves one data store (the same for every unit address)
over TCP on 127.0.0.1 (a given port, so a stopped slave can come back on the
same one) or over a serial device with RTU or ASCII framing. Wire addresses
start at 0. Every table (co, di, hr, ir) holds 2000 points, all 0 at start.
It prints "READY <port or device>" once serving and then takes commands on
standard input, one per line, each answered with one line:

  set TABLE ADDRESS V...   store values from ADDRESS on          -> OK
  fail TABLE ADDRESS       requests that touch ADDRESS get
                           exception 2 (illegal data address)     -> OK
  heal TABLE ADDRESS       undoes fail                            -> OK
  writes                   the write requests served so far, as a
                           JSON list of [fc, address, [values]]   -> JSON
  reads                    the number of read requests received,
                           refused ones included                  -> N
  quit                     stops the slave (so does end of input)

Imported, it offers EngineSlave, which runs the program as a child process.
"""
import json
import os
from pathlib import Path

import pymodbus_common as slave_process
from pymodbus_common import PYTHON

TABLES = {"co": 1, "di": 2, "hr": 3, "ir": 4}
# Function codes that read a table, and those that write one, by table.
READ_CODES = {1: "co", 2: "di", 3: "hr", 4: "ir"}
WRITE_CODES = {5: "co", 15: "co", 6: "hr", 16: "hr"}


def _serve():
    from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext

    class Store(ModbusSlaveContext):
        """Records writes, counts read requests and refuses the addresses marked failing."""

        def __init__(self):
            super().__init__(**slave_process.tables(), zero_mode=True)
            self.failing = set()  # (table, address)
            self.writes = []
            self.reads = 0

        def validate(self, fc_as_hex, address, count=1):
            if fc_as_hex in READ_CODES:
                self.reads += 1
            table = READ_CODES.get(fc_as_hex) or WRITE_CODES.get(fc_as_hex)
            if any((table, a) in self.failing for a in range(address, address + count)):
                return False
            return super().validate(fc_as_hex, address, count)

        def setValues(self, fc_as_hex, address, values):
            if fc_as_hex in WRITE_CODES:
                self.writes.append([fc_as_hex, address, [int(v) for v in values]])
            super().setValues(fc_as_hex, address, values)

    def command(store, line):
        words = line.split()
        if not words:
            return "ERROR empty"
        if words[0] == "set":
            fc = TABLES[words[1]]
            values = [int(v, 0) for v in words[3:]]
            if fc <= 2:
                values = [bool(v) for v in values]
            # The base class, so that the change is not taken for a write request.
            ModbusSlaveContext.setValues(store, fc, int(words[2], 0), values)
            return "OK"
        if words[0] in ("fail", "heal"):
            key = (words[1], int(words[2], 0))
            if words[0] == "fail":
                store.failing.add(key)
            else:
                store.failing.discard(key)
            return "OK"
        if words[0] == "writes":
            return json.dumps(store.writes)
        if words[0] == "reads":
            return str(store.reads)
        return f"ERROR unknown command {words[0]}"

    def answer(store, line):
        try:
            return command(store, line)
        except (KeyError, IndexError, ValueError) as exc:
            return f"ERROR {exc!r}"

    store = Store()
    context = ModbusServerContext(slaves=store, single=True)
    slave_process.serve_main(context, lambda line: answer(store, line))


class EngineSlave(slave_process.SlaveProcess):
    """The slave as a child process. framer "tcp" (port 0: a free one) or
    "rtu"/"ascii" on device. stop() ends it; start() runs it again (a TCP
    slave on the port it had)."""

    def __init__(self, framer="tcp", port=0, device=None, baud=9600):
        self.framer = framer
        self.port = port
        self.device = device
        self.baud = baud
        self.proc = None
        self.start()

    def start(self):
        args = [PYTHON, str(Path(__file__).resolve()), "--framer", self.framer,
                "--port", str(self.port), "--baud", str(self.baud)]
        if self.device:
            args += ["--device", self.device]
        self.proc, where = slave_process.start(args, "engine slave", start_new_session=True)
        if self.framer == "tcp":
            self.port = int(where)
        return self

    def command(self, text):
        line = slave_process.ask(self.proc, text)
        if line is None or line.startswith("ERROR"):
            raise RuntimeError(f"slave command {text!r} failed: {line!r}")
        return line.strip()

    def set(self, table, address, *values):
        self.command(f"set {table} {address} " + " ".join(str(v) for v in values))

    def fail(self, table, address):
        self.command(f"fail {table} {address}")

    def heal(self, table, address):
        self.command(f"heal {table} {address}")

    def writes(self):
        return json.loads(self.command("writes"))

    def reads(self):
        return int(self.command("reads"))

    def pause(self):
        """Stops answering without closing anything (SIGSTOP)."""
        os.kill(self.proc.pid, 19)

    def resume(self):
        os.kill(self.proc.pid, 18)

    def stop(self):
        if self.proc:
            if self.proc.poll() is None:
                self.resume()
            slave_process.stop(self.proc)
        self.proc = None


if __name__ == "__main__":
    _serve()
