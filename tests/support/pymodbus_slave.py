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
import json

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext

from pymodbus_common import POINTS, serve_main, tables


def make_context():
    store = ModbusSlaveContext(
        **tables(co=[i % 3 == 0 for i in range(POINTS)],
                 di=[i % 2 == 1 for i in range(POINTS)],
                 hr=[0x1000 + i for i in range(POINTS)],
                 ir=[0x2000 + i for i in range(POINTS)]),
        zero_mode=True,
    )
    return ModbusServerContext(slaves=store, single=True)


def dump(context):
    store = context[0]
    tables_now = {}
    for name, fc in (("co", 1), ("di", 2), ("hr", 3), ("ir", 4)):
        values = store.getValues(fc, 0, POINTS)
        tables_now[name] = [int(v) for v in values]
    return json.dumps(tables_now)


def main():
    context = make_context()
    serve_main(context, lambda command: dump(context) if command == "dump" else None,
               baud=19200)


if __name__ == "__main__":
    main()
