"""What ledman survives on the bus: a status call that times out while
cellulard sits in a long pass, and cellulard's exit at the first request
after boot; the LEDs catch up at a later poll."""

import time

from ledman_env import NET1, SIG1, SIG2, LedmanRig

CB = "Callback received:< "


def test_a_status_call_that_times_out_in_a_long_pass(tmp_path):
    rig = LedmanRig(tmp_path, {"LTE1": {}, "LTE2": {}})
    try:
        ledman, cellulard = rig.ledman, rig.cellulard
        assert rig.wait_states({SIG1: ("on",)}, 20)[SIG1] == ("on",)
        written = len(rig.writes())
        # LTE1 goes silent: each pass now waits out LTE1's seven query
        # budgets (21 s), and cellulard answers nothing meanwhile.
        rig.cell.modems["LTE1"].set(silent=True)
        assert cellulard.wait_lines("< time out >", 7, 40)
        # Back, in another state; the LEDs follow once a poll gets through.
        rig.cell.modems["LTE1"].set(silent=False, creg=2, cgatt=0)
        want = {SIG1: ("timer", 500, 500), NET1: ("off",)}
        assert rig.wait_states(want, 40) == rig.states() and rig.states()[SIG1] == want[SIG1]
        cb = ledman.times(CB)
        gaps = [b - a for a, b in zip(cb, cb[1:])]
        # A call that timed out stretched the period to the 5 s time-out
        # plus the 5 s pause; nothing was written while it lasted.
        assert max(gaps) >= 9.5, gaps
        assert all(w[0] != SIG1 or w[2] != "none\n" for w in rig.writes()[written:])
        assert ledman.proc.poll() is None
        assert ledman.err_lines == []
    finally:
        rig.stop()


def test_the_first_request_after_boot_ends_cellulard_and_ledman_carries_on(tmp_path):
    rig = LedmanRig(tmp_path, {"LTE1": {}, "LTE2": {"creg": 2, "cgatt": 0}}, marker=False)
    try:
        ledman, first = rig.ledman, rig.cellulard
        assert first.proc.wait(timeout=15) == 1          # no reply to ledman's first call
        ended = time.monotonic()
        # Until the service manager starts it again, the object is gone.
        assert ledman.wait_count("Failed to look up cellular object", 1, 10, err=True)
        time.sleep(max(0, ended + 5 - time.monotonic()))  # the respawn's 5 s
        rig.start_cellulard()
        want = {SIG1: ("on",), NET1: ("on",), SIG2: ("timer", 500, 500)}
        assert rig.wait_states(want, 20) == rig.states()
        assert {k: rig.states()[k] for k in want} == want
        assert ledman.count(CB) >= 1
        assert ledman.proc.poll() is None
        assert set(l for _, l in ledman.err_lines) == {"Failed to look up cellular object"}
    finally:
        rig.stop()
