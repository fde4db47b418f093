"""The status overview of the router booted by the runner, in headless
Chromium: the System rows from the factory data that board_info read from
the simulated flash, and the Cellular Networks boxes from cellulard talking
to the runner's modem simulators, with two modems, one and none.
Screenshots: build/host/artefacts/pages-status/router-*.png."""

import json
import os
import subprocess

import pytest

import themebox
from fwtest import BUILD, browser, websandbox
from fwtest.proc import wait_until
from fwtest.router import router  # noqa: F401  (the fixture)

ARTEFACTS = os.path.join(BUILD, "artefacts", "pages-status")

STATES = {"two": ("ttyUSB3 ttyUSB7", "1 2", ["LTE1", "LTE2"]),
          "one": ("ttyUSB3", "1", ["LTE1"]),
          "none": ("", "none", [])}


@pytest.fixture()
def modems(request, monkeypatch):
    ports, nodes, devices = STATES[request.param]
    monkeypatch.setenv("RUNNER_MODEMS", ports)
    monkeypatch.setenv("QT58_MODEMS", nodes)
    return request.param, devices


def icon(rssi):
    if rssi >= 0:
        return "signal-0.png"  # no reading
    for limit, name in ((-90, "signal-0.png"), (-71, "signal-0-25.png"), (-61, "signal-25-50.png"), (-51, "signal-50-75.png")):
        if rssi <= limit:
            return name
    return "signal-75-100.png"


def expected_box(e):
    return {"head": e["device"],
            "body": [["Operator: ", "%s-%s" % (e["plmn_description"], e["plmn_code"])],
                     ["Registration: ", e["registration"]],
                     ["ROAMING: ", "ROAMING" if e["roaming"] == "true" else "HOME"],
                     ["Type: ", e["net_type"]]],
            "badge": [["Signal Strength: ", "%d rssi" % e["rssi"]], ["Data: ", e["data_connectivity"]],
                      ["IMEI: ", e["imei"]], ["SIM: ", e["sim_status"]]],
            "icon": icon(e["rssi"])}


@browser.needed
@pytest.mark.parametrize("modems", list(STATES), indirect=True)
def test_overview_in_the_router(modems, router):
    state, devices = modems
    router.sh("echo 'root:%s:19000:0:99999:7:::' > /etc/shadow && chmod 600 /etc/shadow"
              % websandbox.crypt_md5(websandbox.PASSWORD))
    web = "http://" + router.web
    assert wait_until(20, lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", web + "/"]).returncode == 0)
    os.makedirs(ARTEFACTS, exist_ok=True)
    out = subprocess.run(["node", os.path.join(themebox.HERE, "browser_overview.js"), web, websandbox.PASSWORD, browser.HELPERS,
                          str(len(devices)), os.path.join(ARTEFACTS, "router-%s.png" % state)],
                         capture_output=True, text=True, timeout=120, env=browser.env())
    seen = json.loads(out.stdout.strip().splitlines()[-1])
    assert "exception" not in seen, json.dumps(seen, indent=1) + router.sh("logread | tail -40").stdout
    ov = seen["overview"]

    identity = json.loads(router.sh("cat /var/orvo_board_info.json").stdout)
    rows = dict(map(tuple, ov["system"]))
    assert [r[0] for r in ov["system"]][:4] == ["Hostname", "Model", "Serial Number", "Hardware MAC"]
    assert rows["Serial Number"] == identity["serial_number"] == "QT58-SIM-00001"
    assert rows["Hardware MAC"] == "Internal: 000C43E1762A, LAN: 000C43E1762B, WAN: 000C43E1762C"
    assert rows["Model"] == "Talvik QT-58 Series"
    assert rows["Hostname"] == router.sh("cat /proc/sys/kernel/hostname").stdout.strip()

    if not devices:
        assert "Cellular Networks" not in ov["sections"] and ov["boxes"] == []
        assert json.loads(json.loads(router.sh("ubus call cellular status").stdout or '{"message": "[]"}')["message"]) == []
        return
    assert ov["sections"][:3] == ["System", "Memory", "Cellular Networks"]
    assert [b["head"] for b in ov["boxes"]] == devices
    reply = router.sh("ubus call cellular status")
    assert reply.returncode == 0, reply.stderr
    entries = json.loads(json.loads(reply.stdout)["message"])
    for box, e in zip(ov["boxes"], entries):
        want = expected_box(e)
        assert {k: box[k] for k in want} == want, (box, e)
        if e["rssi"] < 0:
            assert box["tooltip"].startswith("Signal: %d dBm / Quality: " % e["rssi"])
        else:
            assert box["tooltip"] == "No signal"
