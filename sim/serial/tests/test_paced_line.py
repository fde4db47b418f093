"""The paced line on its own: character timing at several speeds and
framings, the record, the multi-drop bus, faults and the unplug."""
import os
import select
import socket
import time
import termios
import tty

import pytest

from simline import SimLine


def crc(frame):
    r = 0xFFFF
    for b in frame:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ 0xA001 if r & 1 else r >> 1
    return bytes([r & 0xFF, r >> 8])


def open_end(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def read_all(fd, n, timeout=5.0):
    got, t_last = b"", None
    end = time.monotonic() + timeout
    while len(got) < n and time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            got += os.read(fd, n - len(got))
            t_last = time.monotonic()
    return got, t_last


@pytest.mark.parametrize("speed,mode,bits", [(9600, "8N1", 10), (19200, "8E1", 11),
                                             (115200, "8N2", 11), (2400, "7E1", 10)])
def test_bytes_are_released_one_character_apart(tmp_path, speed, mode, bits):
    line = SimLine(tmp_path, speed=speed, mode=mode, devices=1)
    try:
        gw, dev = open_end(line.gw_path), open_end(line.dev_paths[0])
        data = bytes(range(40))
        t0 = time.monotonic()
        os.write(gw, data)
        got, t_last = read_all(dev, len(data))
        assert got == data
        char_us = bits * 1e6 / speed
        took = (t_last - t0) * 1e6
        assert len(data) * char_us * 0.98 <= took <= len(data) * char_us + 10000
        rec = [r for r in line.records() if r[1] == "G"]
        assert [b for _, _, b in rec] == list(data)
        steps = [b[0] - a[0] for a, b in zip(rec, rec[1:])]
        assert all(abs(s - char_us) <= 1 for s in steps), steps[:5]
        os.close(gw)
        os.close(dev)
    finally:
        line.stop()


def test_every_end_hears_the_wire_but_its_own_bytes(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=2)
    try:
        gw, d0, d1 = (open_end(p) for p in [line.gw_path] + line.dev_paths)
        os.write(gw, b"\x01\x03")
        assert read_all(d0, 2)[0] == b"\x01\x03" and read_all(d1, 2)[0] == b"\x01\x03"
        os.write(d0, b"\x01\x83\x02")
        assert read_all(gw, 3)[0] == b"\x01\x83\x02"
        assert read_all(d1, 3)[0] == b"\x01\x83\x02"
        r, _, _ = select.select([d0], [], [], 0.1)
        assert not r  # no echo of its own bytes
    finally:
        line.stop()


def test_reply_faults(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    try:
        gw, dev = open_end(line.gw_path), open_end(line.dev_paths[0])
        reply = bytes.fromhex("01 03 02 03 E8 B8 FA")
        assert crc(reply[:-2]) == reply[-2:]
        for cmd, want in (("badcrc", reply[:-1] + bytes([reply[-1] ^ 0x5A])),
                          ("prefix AA55", b"\xAA\x55" + reply),
                          ("truncate 3", reply[:3]),
                          ("unit 7", b"\x07" + reply[1:5] + crc(b"\x07" + reply[1:5]))):
            line.ctl(cmd)
            os.write(dev, reply)
            got, _ = read_all(gw, len(want), timeout=1.0)
            assert got == want, cmd
        line.ctl("drop")
        os.write(dev, reply)
        assert read_all(gw, 1, timeout=0.3)[0] == b""
        line.ctl("late 200000")
        t0 = time.monotonic()
        os.write(dev, reply)
        got, t = read_all(gw, len(reply))
        assert got == reply and t - t0 >= 0.2
        line.ctl("reply 0102")
        os.write(gw, b"\x01\x02\x00\x00")
        assert read_all(gw, 2)[0] == b"\x01\x02"
        line.ctl("inject 1122")
        assert read_all(gw, 2)[0] == b"\x11\x22"
    finally:
        line.stop()


def test_unplug_and_replug(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    try:
        gw = open_end(line.gw_path)
        line.ctl("unplug")
        assert not os.path.exists(line.gw_path)
        r, _, _ = select.select([gw], [], [], 1.0)
        assert r  # the far end is gone: the read side wakes
        with pytest.raises(OSError):
            if os.read(gw, 1) == b"":
                raise OSError("end of file")
        os.close(gw)
        line.ctl("replug")
        gw = open_end(line.gw_path)
        dev = open_end(line.dev_paths[0])
        os.write(gw, b"\x42")
        assert read_all(dev, 1)[0] == b"\x42"
        assert termios.tcgetattr(gw)
    finally:
        line.stop()


def test_a_new_control_client_stops_nothing(tmp_path):
    # A control client that connects and stays silent must not hold the wire:
    # the simulator once blocked reading it in the pass that accepted it.
    line = SimLine(tmp_path, speed=115200, devices=1)
    extra = []
    try:
        gw, dev = open_end(line.gw_path), open_end(line.dev_paths[0])
        for k in range(5):
            os.write(gw, bytes(range(k, k + 20)))
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(line.ctl_path)
            extra.append(s)
            assert read_all(dev, 20, timeout=1.0)[0] == bytes(range(k, k + 20)), k
        assert line.ctl("sync") == ""  # the first client is still served
        os.close(gw)
        os.close(dev)
    finally:
        for s in extra:
            s.close()
        line.stop()
