"""The QMI handler's set-up and teardown as the network daemon runs them,
against the simulated QMI tool and modems: the data call and the interface
state it reports, its failures, and the checks that keep unsafe values away
from the modem's AT commands."""
import pytest

from qmi_env import LTE1, LTE2, profile_answers, run_handler, up_report


def test_state_and_data_call(tree, tmp_path):
    """SIM wait, data call arguments, progress lines and the reported state."""
    opts = {"apn": "internet", "username": "bob", "password": "s3cret", "auth": "pap"}
    r = run_handler(tree, str(tmp_path), "LTE1", {"LTE1": dict(LTE1, **opts)},
                    {1: {"answers": profile_answers('1,"internet","bob","s3cret",1')}},
                    qmi_state={"cdc-wdm0": {"uim_uninitialized": 2, "searching": 1}})
    assert r.rc == 0, r.out
    calls = r.calls["cdc-wdm0"]
    pin = [i for i, c in enumerate(calls) if "--get-pin-status" in c]
    assert len(pin) == 4  # two "uninitialized", the last wait, the PIN check
    start = [c for c in calls if "--start-network" in c][0]
    assert start[start.index("--apn") + 1] == "internet"
    assert start[start.index("--auth-type") + 1] == "pap"
    assert start[start.index("--username") + 1] == "bob"
    assert "wds,20" in start
    lines = r.lines()
    assert "Client id obtained is 20" in lines
    assert "Returned value of setting up connection is 1234567" in lines
    up = up_report(r)
    assert up["ipaddr"] == [{"ipaddr": "10.64.12.7", "mask": "30"}]
    assert up["routes"] == [{"target": "0.0.0.0", "netmask": "0", "gateway": "10.64.12.8", "metric": 0}]
    assert up["dns"] == ["193.0.0.1", "193.0.0.2"]
    assert up["data"] == {"cid_4": "20", "pdh_4": "1234567"}
    assert up["keep"] is True

    # Teardown ends the session the set-up reported and frees its client id.
    t = run_handler(tree, str(tmp_path), "LTE1", {"LTE1": dict(LTE1, **opts)}, {1: None}, action="teardown",
                    fresh=False)
    assert t.rc == 0, t.out
    tail = t.calls["cdc-wdm0"][len(calls):]
    assert ["-s", "-d", "/dev/cdc-wdm0", "--set-client-id", "wds,20", "--stop-network", "1234567"] in tail
    assert ["-s", "-d", "/dev/cdc-wdm0", "--set-client-id", "wds,20", "--release-client-id", "wds"] in tail
    assert t.reports[-1]["link-up"] is False
    assert "interface LTE1: down" in t.out


@pytest.mark.parametrize("field,value", [
    ("apn", 'inter"net'),
    ("apn", "inter\tnet"),
    ("username", 'bob",0\rAT+CFUN=0\r"'),
    ("password", 'pa"ss'),
    ("roaming", '2"'),
])
def test_unsafe_values_never_reach_the_modem(tree, tmp_path, field, value):
    opts = {"apn": "internet", field: value}
    r = run_handler(tree, str(tmp_path), "LTE1", {"LTE1": dict(LTE1, **opts)},
                    {1: {"answers": profile_answers('1,"internet","","",0')}})
    assert r.commands[1] == []
    assert "profile left as it is" in r.out
    # The set-up goes on without the preset.
    assert r.rc == 0, r.out


@pytest.mark.parametrize("roaming,sent", [
    ("255", ['AT+QCFG="roamservice",255', "AT+CFUN=0", "AT+CFUN=1"]),
    ("1", []),
    ("2", ['AT+QCFG="roamservice",2', "AT+CFUN=0", "AT+CFUN=1"]),
    ("", []),
    ("2;+CFUN=0", None),
    ("1\r", None),
    ("256", None),
])
def test_roaming_values(tree, tmp_path, roaming, sent):
    """Only the roam service's own values reach the modem (it is at 1, roaming
    off); any other value skips the whole preset."""
    extra = {'AT+QCFG="roamservice",255': "", 'AT+QCFG="roamservice",2': ""}
    r = run_handler(tree, str(tmp_path), "LTE1", {"LTE1": dict(LTE1, apn="internet", roaming=roaming)},
                    {1: {"answers": profile_answers('1,"internet","","",0', roam=1, extra=extra)}})
    assert r.rc == 0, r.out
    if sent is None:
        assert r.commands[1] == []
        assert "profile left as it is" in r.out
    else:
        assert r.commands[1] == ["AT+QICSGP=1", 'AT+QCFG="roamservice"'] + sent, r.out


@pytest.mark.parametrize("state,opts,error", [
    ({"pin1_status": "not_verified"}, {}, "PIN_NOT_SPECIFIED"),
    ({"pin1_status": "not_verified", "pin": "1234"}, {"pincode": "4321"}, "PIN_FAILED"),
    ({"start_network": "Call failed"}, {}, "CALL_FAILED"),
    ({"registration": "not_registered"}, {"timeout": "1"}, "NO_NETWORK"),
])
def test_failures_reported(tree, tmp_path, state, opts, error):
    r = run_handler(tree, str(tmp_path), "LTE1", {"LTE1": dict(LTE1, **opts)},
                    {1: {"answers": profile_answers('1,"","","",0')}}, qmi_state={"cdc-wdm0": state})
    assert r.rc == 1
    errors = [x["error"] for x in r.reports if x.get("action") == 3]
    assert errors == [[error]]
    assert "interface LTE1: down (error: %s)" % error in r.out
    if error == "CALL_FAILED":
        assert 'Returned value of setting up connection is "Call failed"' in r.lines()
        calls = r.calls["cdc-wdm0"]
        assert ["-s", "-d", "/dev/cdc-wdm0", "--set-client-id", "wds,20", "--release-client-id", "wds"] in calls


def test_pin_verified(tree, tmp_path):
    r = run_handler(tree, str(tmp_path), "LTE1", {"LTE1": dict(LTE1, pincode="1234")},
                    {1: {"answers": profile_answers('1,"","","",0')}},
                    qmi_state={"cdc-wdm0": {"pin1_status": "not_verified", "pin": "1234"}})
    assert r.rc == 0, r.out
    assert ["-s", "-d", "/dev/cdc-wdm0", "--verify-pin1", "1234"] in r.calls["cdc-wdm0"]


def test_modem_absent(tree, tmp_path):
    # LTE2 configured, but only modem 1's control node exists.
    r = run_handler(tree, str(tmp_path), "LTE2", {"LTE2": LTE2}, {1: None})
    assert r.rc == 1
    assert [x["error"] for x in r.reports if x.get("action") == 3] == [["NO_DEVICE"]]
    assert any(x.get("action") == 6 and x.get("available") is False for x in r.reports)
    assert "cdc-wdm1" not in r.calls
