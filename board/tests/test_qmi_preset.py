"""The modem profile and roaming preset of the QMI handler's set-up for LTE1
and LTE2: the AT exchange on each modem's own AT port (profile unchanged,
updated, roaming on and off) and the order of the set-up steps."""
import pytest

from qmi_env import LTE1, LTE2, profile_answers, run_handler, up_report

# (name, interface, options, modem answers of the modem set up, AT commands
#  expected on that modem, lines expected in the output)
PRESETS = [
    # No roaming choice: any roam service answer will do.
    ("default-unchanged", "LTE1", {},
     profile_answers('1,"","","",0', roam=2), ["AT+QICSGP=1", 'AT+QCFG="roamservice"'],
     ["Checking Data Profile", "Checking Roaming setting", "0Process completed successfully"]),
    ("default-other-apn", "LTE1", {},
     profile_answers('1,"internet","","",0', roam=255, extra={'AT+QICSGP=1,,"","","",': ""}),
     ["AT+QICSGP=1", 'AT+QICSGP=1,,"","","",', 'AT+QCFG="roamservice"'],
     ["Checking if we should retry", "Trying to set Profile", "Sending update profile command",
      "0Process completed successfully"]),
    ("full-unchanged", "LTE2", {"apn": "internet", "pdptype": "ipv4v6", "auth": "none", "roaming": "255"},
     profile_answers('3,"internet","","",0', roam=255), ["AT+QICSGP=1", 'AT+QCFG="roamservice"'],
     ["Checking Roaming setting", "0Process completed successfully"]),
    ("updated-with-credentials", "LTE1",
     {"apn": "internet", "username": "bob", "password": "s3cret", "auth": "pap", "pdptype": "ipv4"},
     profile_answers('1,"old","","",0', extra={'AT+QICSGP=1,1,"internet","bob","s3cret",1': ""}),
     ["AT+QICSGP=1", 'AT+QICSGP=1,1,"internet","bob","s3cret",1', 'AT+QCFG="roamservice"'],
     ["Sending update profile command", "Process completed successfully"]),
    # "2" is not found in a reported "255": the value is compared whole.
    ("roaming-on-from-auto", "LTE2", {"apn": "internet", "roaming": "2"},
     profile_answers('1,"internet","","",0', roam=255, extra={'AT+QCFG="roamservice",2': ""}),
     ["AT+QICSGP=1", 'AT+QCFG="roamservice"', 'AT+QCFG="roamservice",2', "AT+CFUN=0", "AT+CFUN=1"],
     ["-1Trying to set roaming", 'Sending commandAT+QCFG="roamservice",2', "Resetting device"]),
    ("roaming-off-already", "LTE1", {"apn": "internet", "roaming": "1"},
     profile_answers('1,"internet","","",0', roam=1), ["AT+QICSGP=1", 'AT+QCFG="roamservice"'],
     ["0Process completed successfully"]),
    ("roaming-auto-from-on", "LTE1", {"apn": "internet", "roaming": "255"},
     profile_answers('1,"internet","","",0', roam=2, extra={'AT+QCFG="roamservice",255': ""}),
     ["AT+QICSGP=1", 'AT+QCFG="roamservice"', 'AT+QCFG="roamservice",255', "AT+CFUN=0", "AT+CFUN=1"],
     ["Resetting device", "Process completed successfully"]),
]


@pytest.mark.parametrize("name,iface,opts,answers,commands,texts", PRESETS, ids=[p[0] for p in PRESETS])
def test_profile_preset(tree, tmp_path, name, iface, opts, answers, commands, texts):
    base = LTE1 if iface == "LTE1" else LTE2
    mine = 1 if iface == "LTE1" else 2
    other = 3 - mine
    # Both modems are on their AT ports; only the interface's own is talked to.
    modems = {mine: {"answers": answers}, other: {"answers": profile_answers('1,"x","","",0')}}
    r = run_handler(tree, str(tmp_path), iface, {iface: dict(base, **opts)}, modems)
    assert r.rc == 0, r.out
    assert r.commands[mine] == commands
    assert r.commands[other] == []
    out = "\n".join(r.lines())
    for t in texts:
        assert t in out
    if opts.get("password"):
        assert opts["password"] not in r.out
    assert "interface %s: up" % iface in r.out

    lines = r.lines()
    order = [lines.index(t) for t in ("Waiting for SIM initialization", "Waiting for Profile Setup ",
                                      "Waiting for network registration", "Starting network %s" % iface)]
    assert order == sorted(order)
    up = up_report(r)
    assert up["link-up"] is True and up["ifname"] == "wwan%d" % (mine - 1)
