#!/usr/bin/python3
"""A pymodbus 3.0 slave for the Modbus library's interoperability tests.

Serves one data store, the same for every unit address, over TCP on
127.0.0.1 or over a serial device (RTU or ASCII framing). Addresses start at 0
on the wire (zero mode). Initial contents, 2000 points each:
  coils            address i on when i % 3 == 0
  discrete inputs  address i on when i % 2 == 1
  holding regs     address i = 0x1000 + i
  input regs       address i = 0x2000 + i

Prints "READY <port or device>" once serving. Reads commands on stdin:
  dump   prints the four tables as one JSON line
  quit   stops the slave
"""
import argparse
import asyncio
import json
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

POINTS = 2000


def make_context():
    store = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [i % 3 == 0 for i in range(POINTS)]),
        di=ModbusSequentialDataBlock(0, [i % 2 == 1 for i in range(POINTS)]),
        hr=ModbusSequentialDataBlock(0, [0x1000 + i for i in range(POINTS)]),
        ir=ModbusSequentialDataBlock(0, [0x2000 + i for i in range(POINTS)]),
        zero_mode=True,
    )
    return ModbusServerContext(slaves=store, single=True)


def dump(context):
    store = context[0]
    tables = {}
    for name, fc in (("co", 1), ("di", 2), ("hr", 3), ("ir", 4)):
        values = store.getValues(fc, 0, POINTS)
        tables[name] = [int(v) for v in values]
    return json.dumps(tables)


async def commands(context):
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        word = line.strip()
        if word == "dump":
            print(dump(context), flush=True)
        elif word == "quit" or not line:
            return


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--framer", choices=("tcp", "rtu", "ascii"), required=True)
    parser.add_argument("--device")
    parser.add_argument("--baud", type=int, default=19200)
    args = parser.parse_args()
    logging.basicConfig(level=logging.CRITICAL)

    context = make_context()
    if args.framer == "tcp":
        server = ModbusTcpServer(context, ModbusSocketFramer, None, ("127.0.0.1", 0),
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
    await commands(context)
    await server.shutdown()
    task.cancel()


if __name__ == "__main__":
    asyncio.run(main())
