"""The IPsec pages in headless Chromium on the sandboxed server (ipsecbox.py):
the list, an instance's form with the fields its choices show and hide,
Save & Apply, the status boxes of the list and the overview. Screenshots:
build/host/artefacts/pages_ipsec/."""

import json
import os
import re
import subprocess

import themebox
from fwtest import BUILD, TOP, browser, websandbox
from ipsecbox import Box


@browser.needed
def test_pages_in_chromium():
    b = Box()
    # the IKE daemon's service enabled at boot: the overview shows its box
    b.put("/etc/rc.d/S90ipsec", "")
    b.start()
    try:
        b.start_status()
        shots = os.path.join(BUILD, "artefacts", "pages_ipsec")
        os.makedirs(shots, exist_ok=True)
        env = browser.env(WEB_TESTS=os.path.join(TOP, "platform", "web", "tests"))
        out = subprocess.run(["node", os.path.join(themebox.HERE, "browser_ipsec.js"), b.url(""), websandbox.PASSWORD,
                              shots], capture_output=True, text=True, timeout=150, env=env)
        assert out.returncode == 0, out.stderr
        seen = json.loads(out.stdout.strip().splitlines()[-1])
        assert "exception" not in seen and not seen["errors"], json.dumps(seen, indent=1)
        assert seen["row"].split()[:6] == ["site1", "any", "-", "-", "-", "-"]
        assert seen["bind_hidden_tunnel"] and not seen["subnet_hidden_tunnel"]
        assert not seen["bind_hidden_transport"] and seen["subnet_hidden_transport"]
        assert seen["bind_choices"] == ["None", "gre1 (GRE)", "gre2 (GRE)"]
        assert "Configuration has been applied" in seen["applied"]
        # the text as text: markup characters literal, one line per line
        assert seen["list_box_html"] == ("<div>Status of IKE charon daemon (&lt;5.9.8&gt;):<br>  uptime: 5 minutes "
                                         "&amp; up<br></div>")
        assert "<ESTABLISHED> & up" in seen["overview_box_text"]
        assert "Auto Refresh: on" in seen["indicator"], "the box polls with the page"
        ipsec = b.file("/etc/config/ipsec")
        assert "list transport 'site1_c'" in ipsec and "option bind_to 'gre1'" in ipsec
        assert "local_subnet" not in ipsec and "defaultroute" not in ipsec
        assert re.search(r"config interface 'gre1'[^c]*option auto '0'", b.file("/etc/config/network"))
        fw = b.file("/etc/config/firewall")
        assert fw.count("option vpn_type 'IPsec'") == 5 and "Allow-IPsec-NAT-T" in fw
    finally:
        b.stop()
