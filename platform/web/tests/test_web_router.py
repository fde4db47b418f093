"""The web interface of the router booted by the runner (the assembled root
file system with its own service manager, bus and start scripts), in
headless Chromium: log in, watch the overview refresh, Save & Apply on a
form page, find the value committed in the router's /etc/config. Skipped
while the tree has no runner."""

import json
import os
import subprocess
import time

from fwtest import BUILD, browser, websandbox
from fwtest.proc import wait_until
from fwtest.router import router  # noqa: F401  (the fixture)

HERE = os.path.dirname(os.path.abspath(__file__))
ARTEFACTS = os.path.join(BUILD, "artefacts", "web-router")


@browser.needed
def test_router_login_overview_form_apply(router):
    # the operator's password and a system package for the form page
    router.sh("echo 'root:%s:19000:0:99999:7:::' > /etc/shadow && chmod 600 /etc/shadow && "
              "[ -f /etc/config/system ] || printf \"config system\\n\\toption hostname 'QT58'\\n\" > /etc/config/system"
              % websandbox.crypt_md5(websandbox.PASSWORD))
    web = "http://" + router.web
    assert wait_until(20, lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", web + "/"]).returncode == 0)
    out = subprocess.run(["node", os.path.join(HERE, "browser_flow.js"), web, websandbox.PASSWORD, ARTEFACTS],
                         capture_output=True, text=True, timeout=150, env=browser.env())
    seen = json.loads(out.stdout.strip().splitlines()[-1])
    assert seen["login_form"]
    assert seen["sections"][:2] == ["System", "Memory"], json.dumps(seen, indent=1)
    assert seen["includes_visible"] and "Auto Refresh: on" in seen["indicator"]
    assert 3000 <= seen["refresh_ms"] <= 9000
    assert len(seen["refresh_relay"]) == 1 and "system.info" in seen["refresh_relay"][0], seen["refresh_relay"]
    assert "Configuration has been applied" in seen["applied_text"]
    conf = router.sh("cat /etc/config/system").stdout
    assert "option hostname 'browser-host'" in conf
    assert "option log_ip '10.0.0.9'" in conf
    # the zone chosen on the page is the system's, on the overview's clock too
    assert router.sh("cat /etc/TZ").stdout.strip() == "CET-1CEST,M3.5.0,M10.5.0/3"
    shown = time.mktime(time.strptime(seen["local_time"], "%Y-%m-%d %H:%M:%S"))
    now = time.mktime(time.strptime(router.sh('TZ=$(cat /etc/TZ) date "+%Y-%m-%d %H:%M:%S"').stdout.strip(),
                                    "%Y-%m-%d %H:%M:%S"))
    assert 0 <= now - shown < 60, (seen["local_time"], now - shown)
    for name in ("login.png", "overview.png", "form.png", "applied.png"):
        assert os.path.getsize(os.path.join(ARTEFACTS, name)) > 1000
