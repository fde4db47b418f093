"""One rig through a sequence of modem states: every change of wanted state
writes the LED's attributes again (a new blink pair rewrites the trigger and
both delays), and nothing else is written."""

from ledman_env import NET1, NET2, SIG1, SIG2, LedmanRig, writes_for


def test_changes_of_state_rewrite_the_leds(tmp_path):
    rig = LedmanRig(tmp_path, {"LTE1": {"creg": 2, "cgatt": 0}, "LTE2": {}})
    try:
        lte1 = rig.cell.modems["LTE1"]
        steps = [
            (None, ("timer", 500, 500), ("off",)),
            ({"creg": 1, "net_type": "WCDMA", "cgatt": 1}, ("timer", 5000, 1000), ("on",)),
            ({"creg": 5, "net_type": "FDD LTE", "cgatt": 1}, ("on",), ("timer", 2000, 1000)),
            ({"creg": 1, "net_type": "GSM", "cgatt": 0}, ("timer", 2000, 1000), ("off",)),
            ({"creg": 3}, ("off",), ("off",)),
        ]
        sig_writes, net_writes = [], []
        for i, (change, sig, net) in enumerate(steps):
            if change:
                lte1.set(**change)
            want = {SIG1: sig, NET1: net, SIG2: ("on",), NET2: ("on",)}
            assert rig.wait_states(want, 20) == want, i
            if not sig_writes or sig != steps[i - 1][1]:
                sig_writes += writes_for(sig)
            if net != ("off",) or net_writes:
                if i == 0 or net != steps[i - 1][2]:
                    net_writes += writes_for(net)
            assert [w[:2] for w in rig.writes(SIG1)] == sig_writes, i
            assert [w[:2] for w in rig.writes(NET1)] == net_writes, i
        assert all(r == "ok" for _, _, _, r in rig.writes())
        assert [w[:2] for w in rig.writes(SIG2)] == writes_for(("on",))
        assert [w[:2] for w in rig.writes(NET2)] == writes_for(("on",))
        assert rig.ledman.err_lines == []
    finally:
        assert rig.stop() == 0
