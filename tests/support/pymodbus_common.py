"""What the pymodbus slaves of the tests have in common, on both sides of the
pipe between a test and its slave process.

Slave side (run inside the slave program): the four tables of a data store,
and serve_main(), which serves a context over TCP on 127.0.0.1 or over a
serial device, prints "READY <port or device>" once serving and answers
commands read from standard input, one per line, until "quit" or the end of
input.

Test side: start() runs a slave program and waits for its READY line, ask()
sends a command and takes its answer line within a deadline, stop() ends the
slave. Deadlines are multiplied by DRAVINK_TIMING (default 1). pymodbus is
imported only on the slave side, so tests that merely drive a slave need not
load it.
"""
import os
import select
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
TIMING = float(os.environ.get("DRAVINK_TIMING", "1"))
POINTS = 2000
TABLE_NAMES = ("co", "di", "hr", "ir")


def scaled(seconds):
    return seconds * TIMING


# --- slave side ---------------------------------------------------------

def tables(**initial):
    """Keyword arguments for ModbusSlaveContext: one block per table from
    address 0, POINTS values each; initial maps a table name to its values,
    the others start at 0."""
    from pymodbus.datastore import ModbusSequentialDataBlock
    return {name: ModbusSequentialDataBlock(0, initial.get(name, [0] * POINTS))
            for name in TABLE_NAMES}


async def _serve(context, args, answer):
    import asyncio

    from pymodbus.framer.ascii_framer import ModbusAsciiFramer
    from pymodbus.framer.rtu_framer import ModbusRtuFramer
    from pymodbus.framer.socket_framer import ModbusSocketFramer
    from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

    if args.framer == "tcp":
        server = ModbusTcpServer(context, ModbusSocketFramer, None, ("127.0.0.1", args.port),
                                 allow_reuse_address=True)
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        ready = server.server.sockets[0].getsockname()[1]
    else:
        framer = ModbusRtuFramer if args.framer == "rtu" else ModbusAsciiFramer
        server = ModbusSerialServer(context, framer, port=args.device, baudrate=args.baud,
                                    bytesize=8, parity="N", stopbits=1, timeout=0)
        await server.start()
        task = asyncio.create_task(server.serve_forever())
        ready = args.device
    print(f"READY {ready}", flush=True)
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line or line.strip() == "quit":
            break
        reply = answer(line.strip())
        if reply is not None:
            print(reply, flush=True)
    await server.shutdown()
    task.cancel()


def serve_main(context, answer, baud=9600):
    """Serves context as the command line says (--framer tcp|rtu|ascii, tcp by
    default; --port for TCP, 0 for a free one; --device and --baud for the
    serial framings). answer(command) gives the line to print, or None."""
    import argparse
    import asyncio
    import logging

    parser = argparse.ArgumentParser()
    parser.add_argument("--framer", choices=("tcp", "rtu", "ascii"), default="tcp")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--device")
    parser.add_argument("--baud", type=int, default=baud)
    args = parser.parse_args()
    logging.basicConfig(level=logging.CRITICAL)
    asyncio.run(_serve(context, args, answer))


# --- test side ----------------------------------------------------------

def read_line(proc, timeout):
    """One standard-output line of proc within the (scaled) deadline, or None."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if ready:
            return proc.stdout.readline()
        if proc.poll() is not None:
            return None
    return None


def ask(proc, command, timeout=10):
    """Sends one command line to the slave; its answer line, or None."""
    proc.stdin.write(command + "\n")
    proc.stdin.flush()
    return read_line(proc, timeout)


def start(args, what, **popen):
    """Runs a slave program; returns (process, what its READY line names).
    Raises RuntimeError naming the slave and quoting its standard error, the
    process stopped, when it does not get ready (a missing Python module, say)."""
    err = tempfile.TemporaryFile()
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=err, text=True, **popen)
    line = read_line(proc, 20)
    if not line or not line.startswith("READY "):
        stop(proc)
        err.seek(0)
        raise RuntimeError(peer_failed(what, args, proc.returncode, err.read()))
    return proc, line.split()[1]


class SlaveProcess:
    """What every slave class shares: the child process in self.proc (set by
    the subclass with start()), ended by stop() by its own pid, also as a
    context manager."""

    proc = None

    def stop(self):
        if self.proc:
            stop(self.proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def peer_failed(what, args, status, stderr):
    """The message for a peer process that did not start: what it is, how it
    was run, how it ended and the end of its standard error."""
    if isinstance(stderr, bytes):
        stderr = stderr.decode("utf-8", "replace")
    if status is None:
        ended = "still running"
    elif status < 0:
        ended = f"killed by signal {-status}"
    else:
        ended = f"exit status {status}"
    return (f"{what} did not start ({ended}): {' '.join(str(a) for a in args)}\n"
            f"its standard error:\n{stderr[-3000:] or '(empty)'}")


def stop(proc):
    """Asks the slave to quit and waits for it; kills it when it does not go."""
    if proc.poll() is not None:
        return
    try:
        proc.stdin.write("quit\n")
        proc.stdin.flush()
    except OSError:
        proc.terminate()
    try:
        proc.wait(timeout=scaled(5))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
