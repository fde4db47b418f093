"""A modem that hangs up and comes back reinitialised: the daemon survives,
does not spin, closes the port, opens it again at a later pass, sends the
initial commands again and publishes the modem's new state."""

import time

from fwtest.cellular_env import CellularEnv

QUERIES = ["AT+CPIN?", "AT+GSN", "AT+CSQ", "AT+CREG?", "AT+COPS?", "AT+CGATT?", "AT+QNWINFO"]


def test_hang_up_and_recovery(tmp_path):
    # LTE1 drops off the bus in the middle of the first pass and its node
    # comes back 2 s later; LTE2 answers throughout.
    env = CellularEnv(tmp_path, {
        "LTE1": {"rules": [{"match": "AT+CSQ", "times": 1, "silent": True, "hangup": True,
                            "hangup_after_ms": 100, "reopen_ms": 2000}]},
        "LTE2": {}})
    try:
        d = env.start_daemon()
        assert d.wait_lines("Finished updating", 2, 10)
        assert d.count("< port closed >") == 1
        log = d.text()
        assert ">>AT+CSQ\n< port closed >\nFinished updating\nUpdating status for device LTE2" in log
        cpu_after_first = d.cpu_seconds()

        lte1 = env.modems["LTE1"]
        lte1.set(operator="Reborn", rssi=30)
        # Pass 2 finds no node (reopen failed, retried next pass) or the new one.
        assert d.wait_lines("Finished updating", 6, 20)
        assert d.proc.poll() is None, d.stderr
        assert d.cpu_seconds() - cpu_after_first < 0.3

        cmds = lte1.commands()
        first = cmds.index("AT+CSQ")
        assert cmds[:first + 1] == ["ATE0", "AT+CREG=2"] + QUERIES[:3]
        again = cmds[first + 1:]
        assert again[:9] == ["ATE0", "AT+CREG=2"] + QUERIES
        assert again.count("ATE0") == 1
        assert lte1.stats()["opens"] == 2

        rc, message = env.status()
        assert rc == 0
        assert '"plmn_description": "\\"Reborn\\""' in message
        assert '"rssi": -53' in message
        assert message.count('"registration": "registered home"') == 2
    finally:
        env.stop()


def test_modem_gone_for_good(tmp_path):
    env = CellularEnv(tmp_path, {"LTE1": {}, "LTE2": {}})
    try:
        d = env.start_daemon()
        assert d.wait_lines("Finished updating", 2, 10)
        env.modems["LTE1"].hangup()        # no node any more
        t = time.monotonic()
        assert d.wait_lines("Finished updating", 6, 15)
        cpu = d.cpu_seconds()
        # Later passes try the open, send nothing and take no time for LTE1.
        assert time.monotonic() - t < 12
        assert d.cpu_seconds() - cpu < 0.2
        rc, message = env.status()
        assert rc == 0 and message.count('"device"') == 2
        assert d.proc.poll() is None
    finally:
        env.stop()
