"""The line unplugged and plugged in again, a signal during the reopen
pauses, a step of the wall clock."""
import glob
import os
import time

import pytest

from fwtest.gwtest import Gateway, Raw, mbap, read_regs_pdu, regs_reply
from simline import SimLine


def test_unplugged_line_is_reopened_and_the_request_sent_again(bus):
    line, gw = bus
    c = Raw(gw.port, timeout=10)
    assert c.request(1, 1, read_regs_pdu(0, 1)) == (1, 1, regs_reply(0, 1))
    n = len(gw.lines)
    line.ctl("unplug")
    gw.wait_log("tty: error in read()", start=n)
    c.send(mbap(2, 1, read_regs_pdu(5, 1)))
    time.sleep(2.0)
    line.ctl("replug")
    assert c.reply() == (2, 1, regs_reply(5, 1))
    fails = [t for t, text in gw.lines[n:] if "tty_reopen(): can't open tty device" in text]
    assert len(fails) >= 4
    gaps = [b - a for a, b in zip(fails, fails[1:])]
    for want, got in zip((0.1, 0.2, 0.4, 0.8), gaps):
        assert want * 0.8 <= got <= want + 0.15, gaps
    gw.wait_log("tty re-opened.", start=n)
    c.close()


def test_sigterm_during_reopen_pause_ends_with_status_0(bus):
    line, gw = bus
    line.ctl("unplug")
    gw.wait_log("tty_reopen(): can't open tty device")
    time.sleep(0.5)
    t0 = time.monotonic()
    gw.proc.terminate()
    assert gw.proc.wait(timeout=3) == 0
    assert time.monotonic() - t0 < 1.0
    gw.wait_log("Terminated by signal: SIGTERM")


def test_wall_clock_step_moves_no_deadline(tmp_path):
    line = SimLine(tmp_path, speed=115200, devices=1)
    line.libmodbus_device(0, unit=1)
    stamp = tmp_path / "faketime"
    stamp.write_text("+0\n")
    libs = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
    if not libs:
        pytest.skip("libfaketime is not installed")
    lib = libs[0]
    env = {"LD_PRELOAD": lib, "FAKETIME_TIMESTAMP_FILE": str(stamp), "FAKETIME_NO_CACHE": "1",
           "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    gw = Gateway(line, "-R", "1", "-W", "40", "-T", "5", env=env)
    try:
        c = Raw(gw.port)
        assert c.request(1, 1, read_regs_pdu(0, 1)) == (1, 1, regs_reply(0, 1))
        stamp.write_text("+2d\n")  # the wall clock jumps two days ahead
        time.sleep(1.5)
        assert not c.closed(timeout=0.1)
        assert c.request(2, 1, read_regs_pdu(1, 1)) == (2, 1, regs_reply(1, 1))
        assert not gw.has("timeout, closing connection")
        # the step did reach the gateway: its log stamps show it
        days = {t.split()[0] for t in gw.text()}
        assert len(days) >= 2
        c.close()
    finally:
        gw.stop()
        line.stop()
