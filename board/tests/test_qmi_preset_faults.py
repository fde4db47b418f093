"""The profile preset against modems that fail it: one that answers ERROR to
everything and one that stays silent. The AT script gives up within its
time-outs after three update rounds, and the set-up goes on."""
import pytest

from qmi_env import LTE1, LTE2, run_handler, up_report


@pytest.mark.parametrize("iface,scenario,low,high", [
    ("LTE2", {"rules": [{"match": "*", "error": "ERROR"}]}, 3, 20),
    # Start-up quiet wait and DTR drop, the 5 s profile query, then three
    # rounds of quiet wait, a 1.25 s command and a 5 s wait: about 26 s.
    ("LTE1", {"silent": True}, 22, 40),
], ids=["all-error", "silent"])
def test_preset_gives_up(tree, tmp_path, iface, scenario, low, high):
    base = LTE1 if iface == "LTE1" else LTE2
    mine = 1 if iface == "LTE1" else 2
    r = run_handler(tree, str(tmp_path), iface, {iface: base}, {mine: scenario})
    updates = [c for c in r.commands[mine] if c.startswith("AT+QICSGP=1,")]
    assert r.commands[mine][0] == "AT+QICSGP=1"
    assert updates == ['AT+QICSGP=1,,"","","",'] * 3
    lines = r.lines()
    assert lines.count("Checking if we should retry") == 4
    assert "Error occured" in lines
    assert "Process completed successfully" not in lines
    if scenario.get("silent"):
        assert lines.count("Timeout while setting Profile.") == 4
    assert low <= r.elapsed <= high, r.elapsed
    # The data call follows regardless.
    assert r.rc == 0, r.out
    assert up_report(r)["link-up"] is True
