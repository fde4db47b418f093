"""Refused attribute writes: the state is recorded all the same, the same
wanted state is not tried again, another one is."""

from ledman_env import NET1, SIG1, SIG2, LedmanRig, writes_for

CB = "Callback received:< "


def test_a_refused_write_is_recorded_and_not_tried_again(tmp_path):
    rig = LedmanRig(tmp_path, {"LTE1": {}, "LTE2": {}}, start=False)
    try:
        rig.leds.control("fail %s trigger EIO" % SIG1)
        rig.start_cellulard()
        ledman = rig.start_ledman()
        assert rig.wait_states({NET1: ("on",), SIG2: ("on",)}, 20)[NET1] == ("on",)
        n = ledman.count(CB)
        assert ledman.wait_count(CB, n + 2, 15)
        # One attempt at the trigger; brightness is not written after it.
        assert rig.writes(SIG1) == [("trigger", "none\n", "EIO")]
        assert rig.leds.state(SIG1) == ("off",)
        assert ledman.count("Failed to write none to %s/%s/trigger: Input/output error"
                            % (rig.leds.mount, SIG1)) == 1
        # Another wanted state is tried again, and lands once the LED takes it.
        rig.leds.control("pass %s trigger" % SIG1)
        rig.cell.modems["LTE1"].set(net_type="WCDMA")
        assert rig.wait_states({SIG1: ("timer", 5000, 1000)}, 20)[SIG1] == ("timer", 5000, 1000)
        assert rig.writes(SIG1)[1:] == [a + ("ok",) for a in writes_for(("timer", 5000, 1000))]
        assert ledman.proc.poll() is None
    finally:
        rig.stop()


def test_no_timer_trigger_skips_the_delays(tmp_path):
    rig = LedmanRig(tmp_path, {"LTE1": {"creg": 2, "cgatt": 0}, "LTE2": {}}, triggers=[])
    try:
        assert rig.wait_states({SIG2: ("on",)}, 20)[SIG2] == ("on",)
        n = rig.ledman.count(CB)
        assert rig.ledman.wait_count(CB, n + 2, 15)
        assert rig.writes(SIG1) == [("trigger", "timer\n", "EINVAL")]
        assert rig.leds.attrs(SIG1) == ["brightness", "max_brightness", "trigger"]
    finally:
        rig.stop()
