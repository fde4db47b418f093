"""Every function code the field devices serve, through the gateway and the
paced line, with real clients (pymodbus, mbpoll) and real devices (pymodbus,
libmodbus); device exceptions, no reply, broadcast."""
import subprocess
import time

import pytest
from pymodbus.client import ModbusTcpClient
from pymodbus.diag_message import ReturnQueryDataRequest
from pymodbus.file_message import (FileRecord, ReadFifoQueueRequest, ReadFileRecordRequest,
                                   WriteFileRecordRequest)
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.other_message import (GetCommEventCounterRequest, GetCommEventLogRequest,
                                    ReportSlaveIdRequest)

from fwtest.gwtest import Gateway, Raw, read_regs_pdu
from simline import SimLine


@pytest.fixture
def pyline(tmp_path):
    """Two pymodbus units (1 and 17) on one port."""
    line = SimLine(tmp_path, speed=115200, devices=1)
    line.pymodbus_device(0, [1, 17])
    gw = Gateway(line, "-R", "1", "-W", "300")
    yield line, gw
    gw.stop()
    line.stop()


def client(gw):
    c = ModbusTcpClient("127.0.0.1", port=gw.port, timeout=5)
    assert c.connect()
    return c


def test_pymodbus_client_every_public_code(pyline):
    line, gw = pyline
    c = client(gw)
    try:
        for unit in (1, 17):
            r = c.read_coils(0, 10, slave=unit)
            assert not r.isError() and r.bits[:10] == [i % 3 == 0 for i in range(10)]
            r = c.read_discrete_inputs(0, 12, slave=unit)
            assert not r.isError() and r.bits[:12] == [i % 2 == 1 for i in range(12)]
            r = c.read_holding_registers(3, 5, slave=unit)
            assert not r.isError() and r.registers == [1003, 1004, 1005, 1006, 1007]
            r = c.read_input_registers(0, 125, slave=unit)
            assert not r.isError() and r.registers == [2000 + i for i in range(125)]
        assert not c.write_coil(1, True, slave=1).isError()
        assert c.read_coils(1, 1, slave=1).bits[0] is True
        assert not c.write_register(10, 4242, slave=1).isError()
        assert not c.write_coils(20, [True, False, True, True, False, False, True, True, True], slave=1).isError()
        assert c.read_coils(20, 9, slave=1).bits[:9] == [True, False, True, True, False, False, True, True, True]
        assert not c.write_registers(30, [7, 8, 9], slave=1).isError()
        assert c.read_holding_registers(30, 3, slave=1).registers == [7, 8, 9]
        assert c.read_holding_registers(10, 1, slave=1).registers == [4242]
        # 22 mask write, 23 read/write multiple
        assert not c.mask_write_register(10, 0x00F0, 0x0005, unit=1).isError()
        r = c.readwrite_registers(read_address=30, read_count=4, write_address=31,
                                  write_registers=[70, 71], unit=1)
        assert not r.isError() and r.registers == [7, 70, 71, 1033]
        # 7 exception status, 8 diagnostics echo, 11 and 12 event counter/log
        assert not c.read_exception_status(slave=1).isError()
        r = c.execute(ReturnQueryDataRequest(0x1234, unit=1))
        assert not r.isError() and list(r.message) == [0x1234]
        assert not c.execute(GetCommEventCounterRequest(unit=1)).isError()
        assert not c.execute(GetCommEventLogRequest(unit=1)).isError()
        # 17 report server id: a reply longer than its request
        r = c.execute(ReportSlaveIdRequest(unit=17))
        assert not r.isError() and r.status
        # 20 and 21 file records, 24 FIFO queue
        rec = FileRecord(file_number=1, record_number=0, record_data=b"\x00\x01\x00\x02")
        assert not c.execute(WriteFileRecordRequest([rec], unit=1)).isError()
        assert not c.execute(ReadFileRecordRequest([FileRecord(file_number=1, record_number=0,
                                                               record_length=2)], unit=1)).isError()
        assert not c.execute(ReadFifoQueueRequest(address=0, unit=1)).isError()
        # 43/14 device identification: its length is known only from its objects
        r = c.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, unit=1))
        assert not r.isError()
        assert r.information[0] == b"Field" and r.information[1] == b"FD1"
        # device exceptions pass unchanged: address beyond the map
        r = c.read_holding_registers(300, 2, slave=17)
        assert r.isError() and r.exception_code == 2
    finally:
        c.close()
    # none of these replies was taken for a bad one
    assert not gw.has("return error")
    assert not gw.has("attempt to retry")


def mbpoll(gw, *args, write=(), timeout=10):
    return subprocess.run(["mbpoll", "-m", "tcp", "-p", str(gw.port), "-1", "-o", "3", *map(str, args),
                           "127.0.0.1", *map(str, write)], capture_output=True, text=True, timeout=timeout)


def values(out):
    return [line.split("\t")[-1].strip() for line in out.splitlines() if line.startswith("[")]


@pytest.fixture
def libline(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    line.libmodbus_device(0, unit=1)
    gw = Gateway(line, "-R", "1", "-W", "50")
    yield line, gw
    gw.stop()
    line.stop()


def test_mbpoll_reads_writes_and_exceptions(libline):
    line, gw = libline
    cases = [
        (("-a", 1, "-t", 4, "-r", 1, "-c", 10), [str(1000 + i) for i in range(10)]),  # 3
        (("-a", 1, "-t", 3, "-r", 1, "-c", 4), [str(2000 + i) for i in range(4)]),    # 4
        (("-a", 1, "-t", 0, "-r", 1, "-c", 6), ["1", "0", "0", "1", "0", "0"]),       # 1
        (("-a", 1, "-t", 1, "-r", 1, "-c", 4), ["0", "1", "0", "1"]),                  # 2
    ]
    for args, want in cases:
        r = mbpoll(gw, *args)
        assert r.returncode == 0, r.stderr
        assert values(r.stdout) == want
    # 6 and 16, then read back
    assert mbpoll(gw, "-a", 1, "-t", "4", "-r", 100, write=[321]).returncode == 0
    assert mbpoll(gw, "-a", 1, "-t", "4", "-r", 101, write=[11, 12, 13]).returncode == 0
    assert values(mbpoll(gw, "-a", 1, "-t", 4, "-r", 100, "-c", 4).stdout) == ["321", "11", "12", "13"]
    # 5 and 15
    assert mbpoll(gw, "-a", 1, "-t", "0", "-r", 2, write=[1]).returncode == 0
    assert mbpoll(gw, "-a", 1, "-t", "0", "-r", 10, write=[1, 1, 0, 1]).returncode == 0
    assert values(mbpoll(gw, "-a", 1, "-t", 0, "-r", 10, "-c", 4).stdout) == ["1", "1", "0", "1"]
    assert values(mbpoll(gw, "-a", 1, "-t", 0, "-r", 2, "-c", 1).stdout) == ["1"]
    # the device's own exception: beyond its map
    r = mbpoll(gw, "-a", 1, "-t", 4, "-r", 1000, "-c", 2)
    assert r.returncode != 0 and "Illegal data address" in r.stderr
    # 23 and 17 of libmodbus, through a pymodbus client
    c = client(gw)
    try:
        r = c.readwrite_registers(read_address=0, read_count=3, write_address=0,
                                  write_registers=[5], unit=1)
        assert not r.isError() and r.registers == [5, 1001, 1002]
        r = c.execute(ReportSlaveIdRequest(unit=1))
        assert not r.isError() and b"LMB" in r.identifier
    finally:
        c.close()
    assert not gw.has("attempt to retry")


def test_no_reply_is_0x0b_after_every_try(libline):
    line, gw = libline
    c = Raw(gw.port)
    t0 = time.monotonic()
    tid, unit, body = c.request(0x1234, 9, read_regs_pdu(0, 10))
    took = time.monotonic() - t0
    assert (tid, unit, body) == (0x1234, 9, bytes([0x83, 0x0B]))
    reqs = [f for f in line.frames() if f["dir"] == "G"]
    assert len(reqs) == 4 and all(f["bytes"] == reqs[0]["bytes"] and f["bytes"][0] == 9 for f in reqs)
    # each try waits its deadline: 8 + 25 characters and 50 ms from its
    # write (the line's record may see a request late on a loaded machine)
    gaps = [b["start"] - a["end"] for a, b in zip(reqs, reqs[1:])]
    deadline = (8 + 25) * line.char_us + 50000
    assert all(deadline * 0.85 <= g <= deadline + 60000 for g in gaps), gaps
    assert took < 4 * deadline / 1e6 + 0.3
    for n in (1, 2, 3):
        assert gw.has(f"tty: attempt to retry request ({n} of 3)")
    # the client stays connected and is served again (after libmodbus has
    # given up waiting for the absent unit's reply, which it listens for)
    time.sleep(0.6)
    assert c.request(7, 1, read_regs_pdu(0, 1))[2] == bytes([3, 2]) + (1000).to_bytes(2, "big")
    c.close()


def test_broadcast_gets_no_reply_and_is_applied(libline):
    line, gw = libline
    c = Raw(gw.port, timeout=0.5)
    c.send(bytes.fromhex("0001 0000 0006 00 06 0030 1234"))
    with pytest.raises(OSError):
        c.s.recv(1)  # nothing comes back
    gw.wait_log("broadcast request sent")
    c.s.settimeout(3)
    assert c.request(2, 1, read_regs_pdu(0x30, 1)) == (2, 1, bytes.fromhex("03 02 1234"))
    reqs = [f for f in line.frames() if f["dir"] == "G"]
    assert bytes(reqs[0]["bytes"][:6]) == bytes.fromhex("00 06 0030 1234")
    c.close()
