"""The watchdog rule page in headless Chromium on the sandboxed server: the
rule that keeps a router reboot from running more often than every 5
minutes, the live field conditions, and a new rule saved as shown.
Screenshot: build/host/artefacts/pages/."""

import json
import os
import subprocess

import pytest

import themebox
from fwtest import BUILD, browser
from pagesbox import PagesBox

ARTEFACTS = os.path.join(BUILD, "artefacts", "pages")


def test_interval_rule_conditions_and_save():
    if not themebox.ready():
        pytest.skip("chromium, playwright-core or jQuery missing")
    box = PagesBox(configs={"/etc/config/ping_reboot": ""}).start()
    try:
        os.makedirs(ARTEFACTS, exist_ok=True)
        out = subprocess.run(["node", os.path.join(themebox.HERE, "browser_pages.js"), box.url(""), themebox.PASSWORD,
                              ARTEFACTS, browser.HELPERS], capture_output=True, text=True, timeout=120,
                             env=browser.env())
        assert out.returncode == 0, out.stderr
        seen = json.loads(out.stdout.strip().splitlines()[-1])
        assert "exception" not in seen and seen["errors"] == [], json.dumps(seen, indent=1) + box.logs()
        short = ["1", "2", "3", "4"]
        assert seen["initial"] == {"value": "5", "hidden": short}, "Device reboot: no interval below 5 minutes"
        assert seen["afterModem"] == {"value": "5", "hidden": []}
        assert seen["backToDevice"] == {"value": "5", "hidden": short}
        assert seen["modemAgain"] == {"value": "2", "hidden": []}, "the remembered choice comes back"
        assert not seen["modemShownAtStart"] and seen["modemShownForModemReboot"]
        assert not seen["packetShownForWget"]
        assert seen["savedPage"]
        sid = seen["sid"]
        # the operator's pending changes are per session: read the browser's
        sessions = box.run("ls /tmp/run/rpcd").stdout.split()
        saved = [box.section(s[len("uci-"):], "ping_reboot", sid) for s in sessions if s.startswith("uci-")]
        assert {"enable": "0", "type": "ping", "action": "1", "time": "5", "time_out": "10", "packet_size": "56",
                "retry": "2", "host": "8.8.8.8"} in saved, saved
    finally:
        box.stop()
