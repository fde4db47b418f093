"""The connection engine through the paced line: round robin, clients that
stall or leave mid-request, header checks and length fixes, pipelined
requests, a client that waits too long for the line."""
import os
import socket
import struct
import time

import pytest

from fwtest.gwtest import Gateway, Raw, mbap, read_regs_pdu, regs_reply
from simline import SimLine


@pytest.fixture
def bus(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    line.libmodbus_device(0, unit=1)
    yield line
    line.stop()


def start(line, *args):
    return Gateway(line, *args)


def request_addrs(line):
    """Register address of every request frame that went over the wire."""
    return [struct.unpack(">H", bytes(f["bytes"][2:4]))[0] for f in line.frames() if f["dir"] == "G"]


def test_round_robin_after_the_last_served(bus):
    gw = start(bus, "-R", "300", "-W", "50")
    try:
        a, b, c = Raw(gw.port), Raw(gw.port), Raw(gw.port)
        gw.wait_log("queue_new_elem(): length now is 3")
        assert a.request(1, 1, read_regs_pdu(10, 1)) == (1, 1, regs_reply(10, 1))
        # all three wait while the line pauses after serving a
        a.send(mbap(2, 1, read_regs_pdu(11, 1)))
        c.send(mbap(2, 1, read_regs_pdu(30, 1)))
        b.send(mbap(2, 1, read_regs_pdu(20, 1)))
        for cl, addr in ((a, 11), (b, 20), (c, 30)):
            assert cl.reply() == (2, 1, regs_reply(addr, 1))
        assert request_addrs(bus) == [10, 20, 30, 11]
        frames = [f for f in bus.frames() if f["dir"] == "G"]
        # each transaction is followed by the pause before the next request
        for prev, nxt in zip(frames, frames[1:]):
            assert nxt["start"] - prev["end"] >= 300000
        for cl in (a, b, c):
            cl.close()
    finally:
        gw.stop()


def test_first_request_waits_for_the_initial_pause(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    line.libmodbus_device(0, unit=1)
    t0 = time.monotonic()
    gw = Gateway(line, "-R", "700", "-W", "50", wait=False)
    try:
        gw.wait_log("tty: state now is TTY_PAUSE")
        for _ in range(100):
            try:
                c = Raw(gw.port)
                break
            except OSError:
                time.sleep(0.01)
        assert c.request(1, 1, read_regs_pdu(0, 1)) == (1, 1, regs_reply(0, 1))
        assert time.monotonic() - t0 >= 0.69
        c.close()
    finally:
        gw.stop()
        line.stop()


def test_stalled_half_header_and_leaving_clients(bus):
    # idle time is counted in whole seconds for every client at once, so a
    # client may lose its first second at once: two give room for the test
    gw = start(bus, "-R", "1", "-W", "50", "-T", "2")
    try:
        stalled = Raw(gw.port)
        stalled.send(bytes.fromhex("0001 00"))          # half a header, then silence
        leaver = Raw(gw.port)
        leaver.send(mbap(5, 1, read_regs_pdu(7, 2))[:9])  # 9 of 12 bytes, then gone
        leaver.close()
        good = Raw(gw.port)
        t0 = time.monotonic()
        assert good.request(3, 1, read_regs_pdu(7, 2)) == (3, 1, regs_reply(7, 2))
        assert time.monotonic() - t0 < 1.0  # nobody held the line
        assert stalled.closed(timeout=4.0)  # idle time-out
        gw.wait_log("timeout, closing connection")
        # only the good request went over the wire
        assert request_addrs(bus) == [7]
        # the good client was idle too: it is closed as well, after its reply
        assert good.closed(timeout=4.0)
    finally:
        gw.stop()


@pytest.mark.parametrize("frame", [
    "0001 0001 0006 01 03 0000 0001",   # protocol id 1
    "0001 0000 0000 01",                # length 0
    "0001 0000 00FE 01 03 0000 0001",   # length 254
    "0001 0000 0106 01 03 0000 0001",   # byte 4 not 0
    "0001 0000 00FD 01 0F 0000 07D0 FA" + "00" * 250,  # 2000 coils
])
def test_refused_headers_close_without_reply(bus, frame):
    gw = start(bus, "-R", "1", "-W", "50")
    try:
        c = Raw(gw.port)
        c.send(bytes.fromhex(frame))
        assert c.closed()
        assert request_addrs(bus) == []
    finally:
        gw.stop()


def test_length_fixes_and_pipelined_requests(bus):
    gw = start(bus, "-R", "1", "-W", "50")
    try:
        c = Raw(gw.port)
        # declared 10 and sent as 16 bytes: served as the 6-byte request
        c.send(bytes.fromhex("0009 0000 000A 01 03 0005 0002 DEAD BEEF"))
        assert c.reply() == (9, 1, regs_reply(5, 2))
        gw.wait_log("request data len changed from 10 to 6")
        # two requests in one send: the second is read after the first reply
        c.send(mbap(10, 1, read_regs_pdu(1, 1)) + mbap(11, 1, read_regs_pdu(2, 1)))
        assert c.reply() == (10, 1, regs_reply(1, 1))
        assert c.reply() == (11, 1, regs_reply(2, 1))
        # 16 with quantity 2 declared as 13 is fixed to 11 and served
        c.send(bytes.fromhex("000C 0000 000D 01 10 0040 0002 04 0001 0002"))
        assert c.reply() == (12, 1, bytes.fromhex("10 0040 0002"))
        # 16 declared shorter than its quantity needs: closed at its next data
        c.send(bytes.fromhex("000D 0000 0009 01 10 0040 0002 04 0001"))
        time.sleep(0.1)
        c.send(b"\x00")
        assert c.closed()
    finally:
        gw.stop()


def test_reply_never_reaches_the_next_client_when_the_asker_left(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    line.libmodbus_device(0, unit=1, delay_us=150000)  # a slow device
    gw = start(line, "-R", "1", "-W", "300")
    try:
        gone = Raw(gw.port)
        other = Raw(gw.port)
        gone.send(mbap(0x0A0A, 1, read_regs_pdu(0, 1)))
        gw.wait_log("tty: state now is TTY_RESP")
        gone.close()
        gw.wait_log("conn_close()")
        other.send(mbap(0x0B0B, 1, read_regs_pdu(4, 1)))
        assert other.reply() == (0x0B0B, 1, regs_reply(4, 1))
        other.close()
    finally:
        gw.stop()
        line.stop()


def test_client_waiting_too_long_is_answered_and_the_line_kept(bus):
    # unit 9 is absent: its request holds the line 4 x 0.9 s
    gw = start(bus, "-R", "1", "-W", "900", "-T", "2")
    try:
        slow, waiting = Raw(gw.port, timeout=5), Raw(gw.port, timeout=5)
        slow.send(mbap(1, 9, read_regs_pdu(0, 1)))
        gw.wait_log("tty: state now is TTY_RESP")
        waiting.send(mbap(2, 1, read_regs_pdu(0, 1)))
        t0 = time.monotonic()
        assert waiting.reply() == (2, 1, bytes([0x83, 0x0B]))
        # idle seconds are taken off at whole seconds of waiting, checked
        # at least once a line deadline
        assert 0.9 <= time.monotonic() - t0 <= 2.0 + 0.95
        assert slow.reply() == (1, 9, bytes([0x83, 0x0B]))
        unit9 = [f for f in bus.frames() if f["dir"] == "G" and f["bytes"][0] == 9]
        assert len(unit9) == 4  # its tries were not cut short by a reopen
        assert not gw.has("re-open")
        assert not gw.has("deadlock")
    finally:
        gw.stop()


def test_failed_waits_close_no_client(bus, tmp_path):
    trigger = tmp_path / "fail-select"
    shim = os.path.join(os.environ.get("FW_BUILD", ""), "tests", "libmodbus_select_shim.so")
    gw = Gateway(bus, "-R", "1", "-W", "50", env={"LD_PRELOAD": shim, "SELECT_SHIM_TRIGGER": str(trigger)})
    try:
        a, b = Raw(gw.port), Raw(gw.port)
        b.send(mbap(1, 1, read_regs_pdu(0, 1))[:4])  # b is half-way through a request
        gw.wait_log("queue_new_elem(): length now is 2")
        trigger.write_text("")
        waker = Raw(gw.port)  # ends the wait in progress; the next ones fail
        gw.wait_log("conn_loop(): error in select() (Cannot allocate memory)")
        time.sleep(0.2)  # all 50 failures are over
        assert not trigger.exists()
        b.send(mbap(1, 1, read_regs_pdu(0, 1))[4:])
        assert b.reply() == (1, 1, regs_reply(0, 1))
        assert a.request(2, 1, read_regs_pdu(1, 1)) == (2, 1, regs_reply(1, 1))
        assert gw.count("error in select()") == 1  # not one line per failure
        assert gw.count("conn_close()") == 1  # only the helper's probe
        waker.close()
    finally:
        gw.stop()


def test_descriptors_beyond_the_select_set_are_refused(bus):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, 4096)
    if want < 1100:
        pytest.skip("descriptor limit too low")
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    held = []
    try:
        # the gateway starts with descriptors up to 1019 taken
        while True:
            fd = os.open("/dev/null", os.O_RDONLY)
            if fd > 1019:
                os.close(fd)
                break
            held.append(fd)
        # every descriptor from 3 to 1019 goes to the gateway, ours too
        taken = [int(f) for f in os.listdir("/proc/self/fd") if 3 <= int(f) <= 1019]
        gw = Gateway(bus, "-R", "1", "-W", "50", pass_fds=taken)
    finally:
        for fd in held:
            os.close(fd)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    try:
        clients = [Raw(gw.port) for _ in range(3)]
        gw.wait_log("FD_SETSIZE limit reached, connection from 127.0.0.1 will be dropped")
        assert clients[-1].closed()
        assert clients[0].request(1, 1, read_regs_pdu(0, 1)) == (1, 1, regs_reply(0, 1))
    finally:
        gw.stop()
