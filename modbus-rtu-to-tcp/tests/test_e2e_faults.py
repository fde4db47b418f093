"""Faults on the paced line: bad CRC, noise, trailing bytes, late, truncated
or foreign replies, stray bytes before a request."""
import os
import time

import pytest

from fwtest.gwtest import Gateway, Raw, mbap, read_regs_pdu, regs_reply
from simline import SimLine


def tries(line):
    return len([f for f in line.frames() if f["dir"] == "G"])


@pytest.mark.parametrize("fault,retried", [
    ("badcrc", True),
    ("prefix FF00", False),           # noise in front of the reply
    ("prefix 01", False),             # noise that looks like the unit
    ("suffix 0000AA", False),         # bytes behind the reply
    ("truncate 9", True),             # the reply stops short
    ("unit 7", True),                 # a good frame from another unit
    ("late 60000", True),             # later than the reply wait
    ("drop", True),
])
def test_one_bad_reply_is_retried_or_taken(bus, fault, retried):
    line, gw = bus
    c = Raw(gw.port)
    line.ctl(fault)
    assert c.request(1, 1, read_regs_pdu(3, 10)) == (1, 1, regs_reply(3, 10))
    assert gw.has("attempt to retry request (1 of 3)") == retried
    assert tries(line) == (2 if retried else 1)
    assert not gw.has("re-open")
    c.close()


def test_foreign_replies_are_never_forwarded(bus):
    line, gw = bus
    c = Raw(gw.port)
    line.ctl("unit 7 4")
    assert c.request(1, 1, read_regs_pdu(3, 2)) == (1, 1, bytes([0x83, 0x04]))
    assert tries(line) == 4
    gw.wait_log("return error")
    c.close()


def test_bad_crc_without_retries(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    line.libmodbus_device(0, unit=1)
    gw = Gateway(line, "-R", "1", "-W", "40", "-N", "0")
    try:
        c = Raw(gw.port)
        line.ctl("badcrc")
        assert c.request(1, 1, read_regs_pdu(0, 2)) == (1, 1, bytes([0x83, 0x04]))
        assert tries(line) == 1
    finally:
        gw.stop()
        line.stop()


def test_scripted_device_exception_and_short_replies(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    gw = Gateway(line, "-R", "1", "-W", "400")
    try:
        scripted_replies(line, gw)
    finally:
        gw.stop()
        line.stop()


def scripted_replies(line, gw):
    c = Raw(gw.port)
    line.ctl("reply 018302C0F1")
    t0 = time.monotonic()
    assert c.request(1, 1, read_regs_pdu(0, 10)) == (1, 1, bytes([0x83, 0x02]))
    assert time.monotonic() - t0 < 0.2  # taken when its 5 bytes are in, not at the deadline
    line.ctl("reply 010304 4")  # three bytes, on every try
    assert c.request(2, 1, read_regs_pdu(0, 10)) == (2, 1, bytes([0x83, 0x04]))
    c.close()


def test_stray_bytes_before_requests_are_no_line_error(bus):
    line, gw = bus
    c = Raw(gw.port)
    for i in range(20):
        line.ctl("noise 3")
        assert c.request(i, 1, read_regs_pdu(i, 1)) == (i, 1, regs_reply(i, 1))
    assert not gw.has("error in read")
    assert not gw.has("re-open")
    c.close()


def test_retry_after_a_bad_reply_keeps_the_frame_silence(tmp_path):
    # at 9600 bit/s the two-character gap alone (2083 us) is well below the
    # 3.5 characters (3646 us) a device needs to see the frames apart
    line = SimLine(tmp_path, speed=9600, devices=1)
    line.libmodbus_device(0, unit=1)
    gw = Gateway(line, "-R", "1", "-W", "100")
    try:
        c = Raw(gw.port)
        line.ctl("badcrc")
        assert c.request(1, 1, read_regs_pdu(0, 1)) == (1, 1, regs_reply(0, 1))
        frames = line.frames()
        assert [f["dir"] for f in frames] == ["G", "D", "G", "D"]
        # the record holds the time each byte has fully arrived: the retry's
        # first byte started one character before its time
        silence = frames[2]["start"] - line.char_us - frames[1]["end"]
        assert silence >= 3.5 * line.char_us - 5
    finally:
        gw.stop()
        line.stop()
