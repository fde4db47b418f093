"""A modem that is silent from the start: the first pass adds the initial
commands' budgets (2 x 1.5 s) to the seven queries' 21 s, the initial
commands go out once only, and the answering modem's entry is published
while the silent one's stays empty."""

import time

from fwtest.cellular_env import HOME_LTE, CellularEnv, entry, status_list


def test_silent_from_start(tmp_path):
    env = CellularEnv(tmp_path, {"LTE1": {"silent": True}, "LTE2": {}})
    try:
        d = env.start_daemon()
        assert d.wait_for(lambda: "Updating status for device LTE1" in d.text(), 5)
        t = time.monotonic()
        assert d.wait_lines("Finished updating", 2, 30)
        first_pass = time.monotonic() - t
        assert 23.8 <= first_pass <= 25.5, first_pass
        rc, message = env.status()
        assert rc == 0
        assert message == status_list(entry("LTE1"), entry("LTE2", **HOME_LTE))
        cmds = env.modems["LTE1"].commands()
        assert cmds[:2] == ["ATE0", "AT+CREG=2"] and cmds.count("ATE0") == 1
        assert d.count("< time out >") == 9
    finally:
        env.stop()
