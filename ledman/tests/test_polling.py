"""The poll cadence and the reply handling, with a stand-in for the status
service that answers from files (ledman_status_double): first poll 1 s after
start, the next 5 s after each poll ends, a call that times out stretching
the period to about 10 s, and the failures that change no LED."""

import json
import os
import signal
import subprocess
import time

import pytest

from fwtest import BIN
from ledman_env import SIG1, Ledman, LedmanRig


class DoubleRig(LedmanRig):
    """ubusd and the LED class of the rig, the stand-in in place of cellulard."""

    def __init__(self, tmp, reply=None, delay_ms=None, double=True):
        super().__init__(tmp, {}, start=False)
        self.dir = tmp / "double"
        self.dir.mkdir()
        if reply is not None:
            (self.dir / "reply").write_text(json.dumps(reply))
        if delay_ms is not None:
            (self.dir / "delay_ms").write_text(str(delay_ms))
        self.double = None
        if double:
            self.double = subprocess.Popen([os.path.join(BIN, "ledman_status_double"), str(self.dir)],
                                           env=dict(os.environ, UBUS_SOCKET=self.cell.socket),
                                           stdout=subprocess.PIPE)
            assert self.double.stdout.readline() == b"ready\n"
        self.started = time.monotonic()
        self.ledman = Ledman(self.leds, self.config, self.cell.socket)

    def requests(self):
        """Arrival times of the status requests, in seconds after ledman started."""
        try:
            text = (self.dir / "requests").read_text()
        except FileNotFoundError:
            return []
        return [int(line) / 1000.0 - self.started for line in text.split()]

    def stop(self):
        status = super().stop()
        if self.double:
            self.double.terminate()
            self.double.wait(timeout=10)
            self.double.stdout.close()
        return status


def gaps(times):
    return [round(b - a, 2) for a, b in zip(times, times[1:])]


SEARCHING = {"message": '[ { "device": "LTE1", "registration_code": 2, "data_connectivity": "" } ]'}


def test_first_poll_after_1s_then_every_5s(tmp_path):
    rig = DoubleRig(tmp_path, reply=SEARCHING)
    try:
        assert rig.ledman.wait_count("Callback received:< ", 3, 15)
        req = rig.requests()
        assert 0.9 <= req[0] <= 2.0, req
        assert all(4.9 <= g <= 5.8 for g in gaps(req)), gaps(req)
        assert rig.leds.state(SIG1) == ("timer", 500, 500)
        assert len(rig.writes()) == 3
    finally:
        assert rig.stop() == 0


def test_a_service_that_does_not_answer_in_time(tmp_path):
    # Each answer comes 6 s after its request: every call has timed out at
    # 5 s, and the late answers are dropped.
    rig = DoubleRig(tmp_path, reply=SEARCHING, delay_ms=6000)
    try:
        time.sleep(21.5)
        req = rig.requests()
        assert len(req) >= 2 and all(9.8 <= g <= 11.5 for g in gaps(req)), gaps(req)
        assert rig.ledman.count("Callback received") == 0
        assert rig.writes() == []
        assert rig.ledman.proc.poll() is None
    finally:
        rig.stop()


@pytest.mark.parametrize("reply, line", [
    ({}, "No data received"),
    ({"msg": "[ ]"}, "No data received"),
    ({"message": 5}, "No data received"),
    ({"message": "[ { \"device\": \"LTE1\", "}, "Unable to parse response correctly"),
])
def test_replies_without_a_list_change_no_led(tmp_path, reply, line):
    rig = DoubleRig(tmp_path, reply=reply)
    try:
        assert rig.ledman.wait_count(line, 1, 5)
        assert rig.writes() == []
        assert rig.ledman.err_lines == []
    finally:
        rig.stop()


def test_no_cellular_object_on_the_bus(tmp_path):
    rig = DoubleRig(tmp_path, double=False)
    try:
        led = rig.ledman
        assert led.wait_count("Failed to look up cellular object", 2, 10, err=True)
        t = [x - rig.started for x in led.times("Failed to look up cellular object", err=True)]
        assert 0.9 <= t[0] <= 2.0 and all(4.9 <= g <= 5.8 for g in gaps(t)), t
        assert [l for _, l in led.lines] == ["path: %s" % rig.config]
        led.proc.send_signal(signal.SIGINT)
        assert led.proc.wait(timeout=5) == 0
    finally:
        rig.stop()

