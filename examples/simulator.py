#!/usr/bin/python3
"""A small Modbus TCP slave for the demo: unit 1 with values that change.

Its registers match examples/config.csv (addresses there are 1-based, on the
wire 0-based):

  holding 1       temperature, signed 16-bit, swings 5 degrees around the setpoint
  holding 3..4    pressure, 32-bit float, high word first
  holding 10..13  label, 8 characters, first character in the high byte
  holding 20      setpoint, 20 at start (written over MQTT)
  holding 21..22  pressure limit, 32-bit float (written over MQTT)
  holding 30      tank level in tenths of a percent
  holding 31      flow in hundredths of m3/h, signed
  coil 1          pump on/off, toggles every 5 s

Usage: simulator.py [port]   (default 5020, loopback only)
"""

import asyncio
import math
import struct
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncTcpServer

HOLDING, COILS = 3, 1


def float_words(value):
    hi, lo = struct.unpack(">HH", struct.pack(">f", value))
    return [hi, lo]


def text_words(text):
    data = text.encode().ljust(8, b"\0")[:8]
    return [data[i] << 8 | data[i + 1] for i in range(0, 8, 2)]


def signed(word):
    return word - 0x10000 if word & 0x8000 else word


async def animate(slave):
    slave.setValues(HOLDING, 9, text_words("BOILER01"))
    slave.setValues(HOLDING, 19, [20])
    tick = 0
    while True:
        phase = tick / 20.0
        # The boiler follows its setpoint, so a write shows in the readings.
        setpoint = signed(slave.getValues(HOLDING, 19, 1)[0])
        slave.setValues(HOLDING, 0, [int(setpoint + 5 * math.sin(phase)) & 0xFFFF])
        slave.setValues(HOLDING, 2, float_words(1.5 + 0.25 * math.cos(phase)))
        slave.setValues(HOLDING, 29, [int(500 + 400 * math.sin(phase / 3))])
        slave.setValues(HOLDING, 30, [int(150 * math.sin(phase * 2)) & 0xFFFF])
        slave.setValues(COILS, 0, [(tick // 5) % 2 == 0])
        tick += 1
        await asyncio.sleep(1)


async def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 5020
    slave = ModbusSlaveContext(di=ModbusSequentialDataBlock(0, [0] * 100),
                               co=ModbusSequentialDataBlock(0, [0] * 100),
                               hr=ModbusSequentialDataBlock(0, [0] * 100),
                               ir=ModbusSequentialDataBlock(0, [0] * 100),
                               zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    asyncio.get_running_loop().create_task(animate(slave))
    print(f"simulator: Modbus TCP slave 1 on 127.0.0.1:{port}", flush=True)
    await StartAsyncTcpServer(context=context, address=("127.0.0.1", port))


if __name__ == "__main__":
    asyncio.run(main())
