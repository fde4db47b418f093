"""A modem that stops answering: each query waits out its own budget, the
daemon does not spin meanwhile, and the other modem's data still goes out."""

import time

from fwtest.cellular_env import CellularEnv

BUDGETS = [("AT+CPIN?", 5.0), ("AT+GSN", 1.5), ("AT+CSQ", 1.5), ("AT+CREG?", 1.5),
           ("AT+COPS?", 5.0), ("AT+CGATT?", 5.0), ("AT+QNWINFO", 1.5)]


def test_silent_modem(tmp_path):
    env = CellularEnv(tmp_path, {"LTE1": {"operator": "Before"}, "LTE2": {"rssi": 10}})
    try:
        d = env.start_daemon()
        assert d.wait_lines("Finished updating", 2, 10)
        rc, first = env.status()
        assert rc == 0 and '"\\"Before\\""' in first and '"rssi": -93' in first

        env.modems["LTE1"].set(silent=True, operator="After")
        env.modems["LTE2"].set(rssi=25)
        # The second pass starts 5 s after the first ended.
        assert d.wait_for(lambda: d.count("Finished updating") == 2 and
                          d.text().count("Updating status for device LTE1") == 2, 7)
        cpu_before = d.cpu_seconds()
        pass_start = time.monotonic()
        # A caller with a short time-out fails while the pass blocks the daemon.
        rc, _ = env.status(timeout=2)
        assert rc == 7
        assert d.wait_lines("Finished updating", 4, 30)
        pass_time = time.monotonic() - pass_start
        cpu = d.cpu_seconds() - cpu_before

        rx = [r for r in env.modems["LTE1"].transcript() if r["ev"] == "cmd"][-7:]
        assert [r["cmd"] for r in rx] == [c for c, _ in BUDGETS]
        gaps = [b["t"] - a["t"] for a, b in zip(rx, rx[1:])]
        for (cmd, budget), gap in zip(BUDGETS, gaps):
            assert budget - 0.05 <= gap <= budget + 0.3, (cmd, gap)
        assert 20.5 <= pass_time <= 23.0
        assert cpu < 0.2, cpu
        assert d.text().count("< time out >") == 7

        # LTE1 keeps what it had; LTE2 was read in the same pass.
        rc, after = env.status()
        assert rc == 0
        assert '"\\"Before\\""' in after and "After" not in after
        assert '"rssi": -63' in after
        assert after.count('"imei": "867962041234567\\r"') == 2

        # The next pass begins 5 s after this one ended; a stop request in
        # the middle of it ends the daemon at once, not after its budgets.
        end = time.monotonic()
        assert d.wait_for(lambda: d.text().count("Updating status for device LTE1") == 3, 7)
        assert 4.9 <= time.monotonic() - end <= 5.6
        time.sleep(0.5)
        t = time.monotonic()
        d.proc.terminate()
        assert d.proc.wait(timeout=5) == 0
        assert time.monotonic() - t < 1.0
    finally:
        env.stop()
