#!/usr/bin/python3
"""Modbus RTU field devices served by pymodbus on one serial port.

Usage: pymodbus_device.py PORT SPEED UNIT[,UNIT...]
Every unit holds: coil i on when i % 3 == 0, discrete input i when i is odd,
holding register i = 1000 + i, input register i = 2000 + i (i < 200); beyond
address 200 the unit answers with an exception.
"""
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

SIZE = 200


def unit_context():
    return ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [i % 3 == 0 for i in range(SIZE)]),
        di=ModbusSequentialDataBlock(0, [i % 2 == 1 for i in range(SIZE)]),
        hr=ModbusSequentialDataBlock(0, [1000 + i for i in range(SIZE)]),
        ir=ModbusSequentialDataBlock(0, [2000 + i for i in range(SIZE)]),
        zero_mode=True)


def main():
    port, speed, units = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    logging.basicConfig(level=logging.CRITICAL)
    slaves = {int(u): unit_context() for u in units.split(",")}
    ident = ModbusDeviceIdentification(info_name={
        "VendorName": "Field", "ProductCode": "FD1", "MajorMinorRevision": "1.0"})
    print("ready", flush=True)
    StartSerialServer(context=ModbusServerContext(slaves=slaves, single=False),
                      framer=ModbusRtuFramer, identity=ident, port=port,
                      baudrate=speed, broadcast_enable=True,
                      ignore_missing_slaves=True)


if __name__ == "__main__":
    main()
