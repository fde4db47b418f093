#!/usr/bin/python3
"""Modbus RTU field devices served by pymodbus on one serial port.

Usage: pymodbus_device.py [--clock] PORT SPEED UNIT[,UNIT...]
Every unit holds: coil i on when i % 3 == 0, discrete input i when i is odd,
holding register i = 1000 + i, input register i = 2000 + i (i < 200); beyond
address 200 the unit answers with an exception. With --clock the values at
address 0 follow the clock: holding and input register 0 count the seconds
since start, coil 0 and discrete input 0 are on in odd seconds.
"""
import logging
import sys
import time

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

SIZE = 200
START = time.monotonic()


class BusFramer(ModbusRtuFramer):
    """Starts every frame after a silence on the line, as a device on a real
    bus does: bytes of another device's reply that this framer could not
    place never run into the next request, which comes after the gateway's
    pause between requests."""

    SILENCE = 0.03

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.last = 0.0

    def processIncomingPacket(self, data, callback, unit, **kwargs):  # noqa: N802 (pymodbus's name)
        now = time.monotonic()
        if now - self.last > self.SILENCE:
            self.resetFrame()
        self.last = now
        return super().processIncomingPacket(data, callback, unit, **kwargs)


class ClockBlock(ModbusSequentialDataBlock):
    """A block whose value at address 0 is made from the seconds since start."""

    def __init__(self, values, at_zero):
        super().__init__(0, values)
        self.at_zero = at_zero

    def getValues(self, address, count=1):
        values = super().getValues(address, count)
        if address == 0 and values:
            values[0] = self.at_zero(int(time.monotonic() - START))
        return values


def unit_context(clock):
    def block(values, at_zero):
        return ClockBlock(values, at_zero) if clock else ModbusSequentialDataBlock(0, values)
    return ModbusSlaveContext(
        co=block([i % 3 == 0 for i in range(SIZE)], lambda t: t % 2 == 1),
        di=block([i % 2 == 1 for i in range(SIZE)], lambda t: t % 2 == 1),
        hr=block([1000 + i for i in range(SIZE)], lambda t: t & 0xFFFF),
        ir=block([2000 + i for i in range(SIZE)], lambda t: t & 0xFFFF),
        zero_mode=True)


def main():
    args = sys.argv[1:]
    clock = args[:1] == ["--clock"]
    if clock:
        args = args[1:]
    port, speed, units = args[0], int(args[1]), args[2]
    logging.basicConfig(level=logging.CRITICAL)
    slaves = {int(u): unit_context(clock) for u in units.split(",")}
    ident = ModbusDeviceIdentification(info_name={
        "VendorName": "Field", "ProductCode": "FD1", "MajorMinorRevision": "1.0"})
    print("ready", flush=True)
    StartSerialServer(context=ModbusServerContext(slaves=slaves, single=False),
                      framer=BusFramer, identity=ident, port=port,
                      baudrate=speed, broadcast_enable=True,
                      ignore_missing_slaves=True)


if __name__ == "__main__":
    main()
