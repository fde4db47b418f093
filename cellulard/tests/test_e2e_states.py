"""The real daemon against two simulated modems: the modem status list, byte
for byte, for a table of modem states and port sets, read over the bus."""

import re
import time

import pytest

from fwtest.cellular_env import HOME_LTE, CellularEnv, entry, status_list

ALL_ERROR = {"rules": [{"match": "*", "error": "ERROR"}]}

# name, modems at start (None: no port), expected list
CASES = [
    ("home and roaming",
     {"LTE1": {}, "LTE2": {"creg": 5, "net_type": "WCDMA", "mccmnc": "24405", "band": "WCDMA 2100",
                           "channel": 10737, "operator": "Elisa/EE", "cgatt": 0, "rssi": 31,
                           "imei": "351234567890123"}},
     status_list(entry("LTE1", **HOME_LTE),
                 entry("LTE2", imei="351234567890123\r", rssi=-51, net_type=' "WCDMA"',
                       registration="registered roaming", registration_code=5,
                       data_connectivity="disconnected", roaming="true",
                       plmn_description='"Elisa/EE"', plmn_code='"24405"', band='"WCDMA 2100"',
                       sim_status=" READY\r"))),
    ("no SIM and SIM PIN, signal unknown",
     {"LTE1": {"sim": "absent", "creg": 2, "cgatt": 0},
      "LTE2": {"sim": "SIM PIN", "creg": 0, "rssi": 99, "cgatt": 0}},
     status_list(entry("LTE1", imei="867962041234567\r", rssi=-73, registration="searching",
                       registration_code=2, data_connectivity="disconnected", roaming="false",
                       sim_status="SIM not inserted"),
                 entry("LTE2", imei="867962041234567\r", rssi=0, registration="not registered",
                       data_connectivity="disconnected", roaming="false",
                       sim_status=" SIM PIN\r"))),
    ("error tables",
     {"LTE1": {"creg": 3, "cgatt": 0,
               "rules": [{"match": "AT+QNWINFO", "error": "+CMS ERROR: 512"}]},
      "LTE2": {"creg": 7, "cgatt": 0,
               "rules": [{"match": "AT+CPIN?", "error": "+CME ERROR: SIM not inserted"},
                         {"match": "AT+CSQ", "error": "+CME ERROR: 47"}]}},
     status_list(entry("LTE1", imei="867962041234567\r", rssi=-73, registration="denied",
                       registration_code=3, data_connectivity="disconnected", roaming="false",
                       sim_status="SIM not ready"),
                 entry("LTE2", imei="867962041234567\r", registration="error",
                       registration_code=7, data_connectivity="disconnected", roaming="false",
                       sim_status="Corporate personalization PUK required"))),
    # "OK" inside a split operator name, a report right after a final result,
    # garbage, and a reply longer than the reply buffer.
    ("awkward replies",
     {"LTE1": {"operator": "T OK", "rules": [
         {"match": "AT+COPS?", "chunks": [18], "gap_ms": 100},
         {"match": "AT+CREG?", "append": '\r\n+CREG: 1,"1A2B","01234567",7\r\n'},
         {"match": "AT+CGATT?", "garbage": "\u0000\u00ff~~"}]},
      "LTE2": {"rules": [{"match": "AT+COPS?", "long_line": 150}]}},
     status_list(entry("LTE1", **dict(HOME_LTE, plmn_description='"T OK"')),
                 entry("LTE2", **dict(HOME_LTE, plmn_description="")))),
    ("modems that never answer usefully",
     {"LTE1": ALL_ERROR, "LTE2": ALL_ERROR},
     status_list(entry("LTE1"), entry("LTE2"))),
    ("LTE1 only", {"LTE1": {}}, status_list(entry("LTE1", **HOME_LTE))),
    ("LTE2 only", {"LTE2": {}}, status_list()),
    ("no ports", {}, status_list()),
]


@pytest.fixture(scope="module")
def rigs(tmp_path_factory):
    made = []
    try:
        for name, modems, expected in CASES:
            env = CellularEnv(tmp_path_factory.mktemp("rig"), modems)
            made.append((name, env, env.start_daemon(), expected))
        yield made
    finally:
        for _, env, _, _ in made:
            env.stop()


def test_status_list_for_each_state(rigs):
    for name, env, daemon, expected in rigs:
        present = len(env.modems)
        assert env.wait_object(), name
        # Two passes, so the second one's output (no initial commands) shows too.
        assert daemon.wait_lines("Finished updating", 2 * present, 15) or present == 0, name
        rc, message = env.status()
        assert rc == 0, name
        assert message == expected, name
        # The text replied is the text logged (the log line may reach us
        # a moment after the reply).
        assert daemon.wait_lines("JSON is  " + message, 1, 5), name


def test_commands_and_log_of_a_pass(rigs):
    name, env, daemon, _ = rigs[0]
    queries = ["AT+CPIN?", "AT+GSN", "AT+CSQ", "AT+CREG?", "AT+COPS?", "AT+CGATT?", "AT+QNWINFO"]
    for modem in env.modems.values():
        sent = modem.commands()
        assert sent[:9] == ["ATE0", "AT+CREG=2"] + queries
        assert sent[9:16] == queries
    log = daemon.text()
    assert ">>ATE0\n>>AT+CREG=2\n>>AT+CPIN?\nSIM Status:  READY\r\n>>AT+GSN\n" in log
    assert "IMEI: OK\r\nError in reading IMEI\n" in log
    assert "Reg Code: 1\n" in log and 'COPS: "Telia"\n' in log and "Data:  1\r\n" in log
    assert 'Network type:  "FDD LTE"\nPLMN: "24801"\nBand: "LTE BAND 3"\nFinished updating' in log
    # Both modems' header lines of one pass carry the same time.
    headers = re.findall(r"Updating status for device (LTE\d) at (\d\d:\d\d:\d\d)", log)
    assert [d for d, _ in headers[:4]] == ["LTE1", "LTE2", "LTE1", "LTE2"]
    assert all(headers[i][1] == headers[i + 1][1] for i in range(0, len(headers) - 1, 2))


def test_absent_ports(rigs):
    by_name = {name: (env, daemon) for name, env, daemon, _ in rigs}
    env, daemon = by_name["LTE2 only"]
    # LTE2 is polled though it is not listed.
    assert "AT+CPIN?" in env.modems["LTE2"].commands()
    assert "Updating status for device LTE2" in daemon.text()
    env, daemon = by_name["no ports"]
    # Timer expiries (at 1 s, then every 5 s) print nothing without ports.
    daemon.wait_for(lambda: False, max(0, daemon.started + 6.5 - time.monotonic()))
    assert daemon.text() == "JSON is  [ ]"     # only the one request's line
    assert daemon.proc.poll() is None


def test_late_reply_does_not_shift_later_replies(tmp_path):
    # The first pass's AT+CSQ answer comes after its budget; the state changes
    # before the second pass, which must read every reply as its own.
    env = CellularEnv(tmp_path, {"LTE1": {"rules": [{"match": "AT+CSQ", "times": 1, "delay_ms": 1700}]}})
    try:
        d = env.start_daemon()
        assert d.wait_lines("Finished updating", 1, 10)
        assert d.count("< time out >") == 1
        env.modems["LTE1"].set(imei="351234567890123", sim="SIM PIN", rssi=30)
        assert d.wait_lines("Finished updating", 2, 10)
        rc, message = env.status()
        assert rc == 0
        assert message == status_list(entry("LTE1", **dict(
            HOME_LTE, imei="351234567890123\r", sim_status=" SIM PIN\r", rssi=-53)))
        second = d.text().split("Finished updating")[1]
        assert "IMEI: +CPIN" not in second
    finally:
        env.stop()
