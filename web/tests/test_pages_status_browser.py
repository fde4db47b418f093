"""The status overview's System and Cellular Networks sections, the QMI
interface dialog's roaming choice, the flash page's wait for the router after
a reset (the platform's reset tool is not in the tree: a recording stand-in
takes its place; restore and flash run with the real upgrade command in the
router booted by the runner, test_flash_router.py) and the start page, in headless Chromium on the web framework's sandboxed server
with the product's files laid over it. The bus stand-in answers
`cellular status` from a fixture that the browser script swaps between
refreshes. Screenshots: build/host/artefacts/pages-status/."""

import json
import os
import re
import subprocess
import urllib.request

import pytest

import themebox
from fwtest import BUILD, browser
from themebox import ThemeBox

ARTEFACTS = os.path.join(BUILD, "artefacts", "pages-status")

IDENTITY = ('{ "serial_number": "QT58-SIM-00001", "mac_internal": "000C43E1762A", '
            '"mac_lan": "000C43E1762B", "mac_wan": "000C43E1762C" }\n')


def entry(device, rssi=-75, roaming="\"false\"", **kw):
    e = {"device": device, "port": "/dev/ttyUSB3", "imei": "861234567890123", "sim_status": "READY",
         "registration": "registered", "registration_code": 1, "roaming": roaming, "net_type": " LTE",
         "plmn_description": "\"Airtel\"", "plmn_code": "40445", "rssi": rssi, "band": "LTE BAND 3",
         "data_connectivity": "connected\r"}
    e.update(kw)
    return e


def spaced(entries):
    # the JSON library's spaced form, "/" written as "\/"
    if not entries:
        return "[ ]"
    return ("[ " + ", ".join("{ " + json.dumps(e)[1:-1] + " }" for e in entries) + " ]").replace("/", "\\/")


FIXTURES = {
    "two": spaced([entry("LTE1", rssi=-90, roaming="true"),
                   entry("LTE2", rssi=-71, roaming="", plmn_description="", plmn_code="", imei="")]),
    "none": "[ ]",
    "icons": spaced([entry("M%d" % i, rssi=r, roaming=ro) for i, (r, ro) in
                     enumerate(((-90, "true"), (-71, "false"), (-70, ""), (-60, "TRUE"), (-50, "true "), (0, "true")))]),
    "one": spaced([entry("LTE2", rssi=-55)]),
}

QMI_NETWORK = themebox.websandbox.NETWORK_CONF + """
config interface 'LTE1'
	option proto 'qmi'
	option device '/dev/cdc-wdm0'
	option apn 'internet'

config interface 'LTE2'
	option proto 'qmi'
	option device '/dev/cdc-wdm1'
	option roaming '1'
"""

RECORDER = """#!/bin/sh
echo "$0 $*" >> /tmp/calls.log
exit 0
"""


@pytest.fixture(scope="module")
def run():
    if not themebox.ready():
        pytest.skip("chromium, playwright-core (web_node_modules) or jQuery (web_theme_node_modules) missing")
    box = ThemeBox(extra={
        "/var/orvo_board_info.json": IDENTITY,
        "/etc/config/network": QMI_NETWORK,
        "/sbin/firstboot": (RECORDER, 0o755),
    })
    luci = open(box.stage + "/etc/config/luci").read()
    # refreshes once a second, so that the waits are short
    box.put("/etc/config/luci", re.sub(r"(config core 'main'\n)", r"\1\toption pollinterval '1'\n", luci, count=1))
    box.start()
    os.makedirs(ARTEFACTS, exist_ok=True)
    cmd = json.dumps(["nsenter", "-t", str(box.proc.pid), "-m", "chroot", box.root, "sh", "-c"])
    out = subprocess.run(["node", os.path.join(themebox.HERE, "browser_status.js"), box.url(""), themebox.PASSWORD,
                          ARTEFACTS, browser.HELPERS, cmd, json.dumps(FIXTURES)], capture_output=True, text=True,
                         timeout=240, env=browser.env())
    assert out.returncode == 0, out.stderr
    seen = json.loads(out.stdout.strip().splitlines()[-1])
    assert "exception" not in seen, json.dumps(seen, indent=1) + box.logs()
    yield seen, box
    box.stop()


def rows(system):
    return [tuple(r) for r in system]


def test_system_rows_with_and_without_the_board_identity_file(run):
    seen, box = run
    first = rows(seen["status"]["unavailable"]["system"])
    labels = [r[0] for r in first]
    assert labels == ["Hostname", "Model", "Serial Number", "Hardware MAC", "Architecture", "Firmware Version",
                      "Kernel Version", "Local Time", "Uptime", "Load Average"]
    values = dict(first)
    assert values["Serial Number"] == "QT58-SIM-00001"
    assert values["Hardware MAC"] == "Internal: 000C43E1762A, LAN: 000C43E1762B, WAN: 000C43E1762C"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", values["Local Time"])
    assert re.fullmatch(r"\d+\.\d\d, \d+\.\d\d, \d+\.\d\d", values["Load Average"])
    assert values["Kernel Version"] == os.uname().release
    gone = dict(rows(seen["status"]["noneFresh"]["system"]))
    assert gone["Serial Number"] == "?" and gone["Hardware MAC"] == "?"
    assert {k: v for k, v in gone.items() if k not in ("Serial Number", "Hardware MAC", "Local Time", "Uptime", "Load Average")} == \
        {k: v for k, v in values.items() if k not in ("Serial Number", "Hardware MAC", "Local Time", "Uptime", "Load Average")}


def test_sections_order_and_hidden_cellular_section(run):
    seen, _ = run
    st = seen["status"]
    # no bus object: hidden, heading included
    assert "Cellular Networks" not in st["unavailable"]["sections"]
    assert st["two"]["sections"][:3] == ["System", "Memory", "Cellular Networks"]
    assert st["two"]["flex"] == "flex wrap"
    # a fresh page over "[ ]": hidden too
    assert "Cellular Networks" not in st["noneFresh"]["sections"] and not st["noneFresh"]["boxes"]
    # "[ ]" after boxes: the boxes of the last refresh with entries stay
    assert st["emptyAfterBoxes"]["boxes"] == st["two"]["boxes"]


def test_two_modem_boxes(run):
    seen, _ = run
    lte1, lte2 = seen["status"]["two"]["boxes"]
    assert (lte1["head"], lte2["head"]) == ("LTE1", "LTE2")
    assert lte1["headBold"] and lte1["headAlign"] == "center" and "active" in lte1["headClass"].split() and "active" in lte2["headClass"].split()
    assert lte1["body"] == [["Operator: ", "\"Airtel\"-40445"], ["Registration: ", "registered"], ["ROAMING: ", "ROAMING"],
                            ["Type: ", " LTE"]]
    assert lte1["badge"] == [["Signal Strength: ", "-90 rssi"], ["Data: ", "connected\r"], ["IMEI: ", "861234567890123"],
                             ["SIM: ", "READY"]]
    assert lte1["icon"] == "signal-0.png"
    assert lte1["tooltip"].startswith("Signal: -90 dBm / Quality: ") and lte1["tooltip"].endswith("%")
    # empty operator texts and IMEI: "-" alone, and the IMEI line with an empty value
    assert lte2["body"][0] == ["Operator: ", "-"] and lte2["body"][2] == ["ROAMING: ", "HOME"]
    assert lte2["badge"][2] == ["IMEI: ", ""]
    assert lte2["icon"] == "signal-0-25.png"
    one = seen["status"]["one"]["boxes"]
    assert [b["head"] for b in one] == ["LTE2"] and one[0]["icon"] == "signal-50-75.png"


def test_signal_icons_and_roaming_values(run):
    seen, _ = run
    boxes = seen["status"]["icons"]["boxes"]
    # the last modem has no reading (rssi 0): no signal, no quality figure
    assert [b["icon"] for b in boxes] == ["signal-0.png", "signal-0-25.png", "signal-25-50.png", "signal-50-75.png",
                                          "signal-75-100.png", "signal-0.png"]
    assert [dict(b["body"])["ROAMING: "] for b in boxes] == ["ROAMING", "HOME", "HOME", "HOME", "HOME", "ROAMING"]
    assert boxes[5]["badge"][0] == ["Signal Strength: ", "0 rssi"]
    assert [b["tooltip"].split(" / ")[0] for b in boxes[:5]] == ["Signal: %d dBm" % r for r in (-90, -71, -70, -60, -50)]
    assert all(re.fullmatch(r"Signal: -\d+ dBm / Quality: \d+%", b["tooltip"]) for b in boxes[:5])
    assert boxes[5]["tooltip"] == "No signal"
    assert not seen["errors"], seen["errors"]


def test_qmi_roaming_choice(run):
    seen, box = run
    q = seen["qmi"]
    assert q["LTE1"]["labels"] == [["255", "Auto"], ["1", "Disable"], ["2", "Enable"]]
    assert (q["LTE1"]["value"], q["LTE1"]["shown"]) == ("255", "Auto")
    assert (q["LTE2"]["value"], q["LTE2"]["shown"]) == ("1", "Disable")
    assert q["LTE1"]["fields"][-2:] == ["pdptype", "roaming"]
    # "Dismiss" closes the dialog and takes its overlay away
    assert q["dismissed"] == {"overlay": False, "reaches": True}
    changes = box.run("for f in /tmp/run/rpcd/uci-*; do uci -P /tmp/run/rpcd/$(basename $f) changes network; done").stdout
    # saving both dialogs unchanged: "255" where the option was absent, nothing else
    assert "network.LTE1.roaming='255'" in changes, changes
    assert "LTE2.roaming" not in changes, changes


def test_flash_page_waits_after_a_reset(run):
    seen, _ = run
    f = seen["flash"]
    plain = lambda hosts: [h for h in hosts if h.startswith("http:")]
    assert f["question"] == "Do you really want to erase all settings?"
    assert "firstboot -r -y" in f["reset"]["calls"]
    assert plain(f["reset"]["hosts"]) == ["http://192.168.1.1", "http://orvo.lan"]
    assert "https://192.168.1.1" in f["reset"]["hosts"] and f["reset"]["url"] == "http://orvo.lan/"


def test_start_page(run):
    seen, box = run
    assert seen["startPage"] == box.url("/cgi-bin/luci/")
    with urllib.request.urlopen(box.url("/"), timeout=10) as r:
        html = r.read().decode()
    assert html.startswith('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN"')
    assert '<meta http-equiv="Cache-Control" content="no-cache, no-store, must-revalidate" />' in html
    assert '<meta http-equiv="refresh" content="0; URL=cgi-bin/luci/" />' in html
    assert re.search(r'<body style="background-color: white">\s*<a style="color: black; font-family: arial, helvetica, sans-serif;" '
                     r'href="cgi-bin/luci/">Orvo - Device Configuration Interface</a>\s*</body>', html)
