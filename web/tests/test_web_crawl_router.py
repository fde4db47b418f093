"""The whole web interface of the router booted by the runner (advanced
menu on), crawled in headless Chromium over every menu entry and every
list row's page: as the administrator, whose "Save" and "Save & Apply"
reach the router's store, and as a login with read grants only, whose
saves, applies and relay writes are all refused. Then the writes that must
change nothing or must not collide: a GET carrying the submit fields, a
POST without the token, parallel adds through the command and the relay,
and a stored line feed that the pages show and let the operator mend.
Screenshots of every page: build/host/artefacts/web-crawl/{admin,viewer}/."""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess

import pytest

import themebox
from fwtest import BUILD, browser, websandbox
from fwtest.proc import wait_until
from fwtest.router import ROUTER_EXEC, booted
from fwtest.websandbox import submit

pytestmark = browser.needed

ARTEFACTS = os.path.join(BUILD, "artefacts", "web-crawl")
VIEWER, VIEWER_PASSWORD = "viewer", "look-only"
RTUTCP = "/cgi-bin/luci/admin/services/rtutcp"
RULES = "/cgi-bin/luci/admin/services/auto-reboot/ping-reboot"

# Sections the list pages show a row of, each with an edit page. The rule
# does nothing when its host fails, and the administrator's crawl switches
# it off (the watchdog writes its package while a rule runs); the instance
# re-initialises a simulated modem on Sundays at 3:33: nothing that could
# end the run.
FIXTURE = """
set ping_reboot.crawl=ping_reboot
set ping_reboot.crawl.enable=1
set ping_reboot.crawl.action=3
set ping_reboot.crawl.host=192.0.2.7
set periodic_reboot.crawl=reboot_instance
set periodic_reboot.crawl.enable=0
set periodic_reboot.crawl.action=2
set periodic_reboot.crawl.modem=1
set periodic_reboot.crawl.hour=3
set periodic_reboot.crawl.minute=33
set periodic_reboot.crawl.days=sun
set ipsec.crawl1=remote
set ipsec.crawl1.enabled=0
set ipsec.crawl1.crypto_proposal=crawl1_ph1
set ipsec.crawl1_c=connection
set ipsec.crawl1_c.crypto_proposal=crawl1_ph2
set ipsec.crawl1_ph1=proposal
set ipsec.crawl1_ph2=proposal
commit
"""

# What each form page changes before its "Save" (true ticks a checkbox).
TWEAKS = {
    "admin/system/system": [['input[name$=".description"]', "crawled by the browser"]],
    "admin/services/rtutcp": [['input[name$=".respwait"]', "700"]],
    "admin/services/vpn": [['input[name="cbid.ipsec.crawl1.enabled"]', True]],
    "admin/services/vpn/ipsec/crawl1": [['input[name="cbid.ipsec.crawl1.gateway"]', "192.0.2.1"]],
    "admin/services/ser2net/ser2net_master": [['input[name$=".timeout"] >> nth=0', "5"]],
    "admin/services/auto-reboot/ping-reboot": [['input[name="cbid.ping_reboot.crawl.enable"]', False]],
    "admin/services/auto-reboot/ping-reboot/crawl": [['input[name="cbid.ping_reboot.crawl.retry"]', "3"]],
    "admin/services/auto-reboot/periodic-reboot": [['input[name="cbid.periodic_reboot.crawl.enable"]', True]],
    "admin/services/auto-reboot/periodic-reboot/crawl": [['input[name="cbid.periodic_reboot.crawl.time"]', "4:44"]],
}

# The expert pages are in the menu only with the advanced menu on.
EXPERT = {"admin/status/dmesg", "admin/status/processes", "admin/system/startup", "admin/system/mounts",
          "admin/system/leds", "admin/network/switch"}


@pytest.fixture(scope="module")
def router():
    with booted(timeout=900) as rtr:
        viewer = "\nconfig login\n\toption username '%s'\n\toption password '%s'\n\tlist read '*'\n" % (
            VIEWER, websandbox.crypt_md5(VIEWER_PASSWORD))
        r = rtr.sh("echo 'root:%s:19000:0:99999:7:::' > /etc/shadow && chmod 600 /etc/shadow && "
                   "printf '%%s' %s >> /etc/config/rpcd && uci batch <<'EOF'\n%sEOF\n"
                   "touch /var/advanced_menu && rm -rf /tmp/luci-*"
                   % (websandbox.crypt_md5(websandbox.PASSWORD), shlex.quote(viewer), FIXTURE))
        assert r.returncode == 0, r.stderr
        web = "http://" + rtr.web
        assert wait_until(20, lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", web + "/"]).returncode == 0)
        yield rtr


def client(router, user="root", password=websandbox.PASSWORD):
    c = websandbox.Client(websandbox.At(router.web))
    c.login(user, password)
    return c


def crawl(router, user, password, mode):
    out = os.path.join(ARTEFACTS, "admin" if user == "root" else user)
    cmd = json.dumps([ROUTER_EXEC, router.init_pid, "/bin/sh", "-c"])
    args = ["node", os.path.join(themebox.HERE, "browser_crawl.js"), "http://" + router.web, user, password, out,
            browser.HELPERS, cmd, json.dumps(TWEAKS), mode]
    r = subprocess.run(args, capture_output=True, text=True, timeout=400, env=browser.env())
    assert r.stdout.strip(), r.stderr
    seen = json.loads(r.stdout.strip().splitlines()[-1])
    with open(os.path.join(out, "crawl.json"), "w") as f:
        json.dump(seen, f, indent=1)
    assert "exception" not in seen, seen["exception"]
    return seen


def configs(router):
    """Checksums of every package file, and of the pending changes of every save directory."""
    return router.sh("md5sum /etc/config/*; cat /tmp/.uci/* /tmp/run/rpcd/*/* 2>/dev/null | md5sum").stdout


def check_pages(seen, refused=()):
    """Every page opens without a script error; requests fail only where
    they are writes of the pattern refused."""
    pages = {p["path"]: p for p in seen["pages"]}
    assert EXPERT <= set(seen["menu"]), seen["menu"]
    assert seen["errors"] == [] and seen["failed"] == [], seen
    for p in seen["pages"]:
        assert p["status"] == 200 and p["errors"] == [], p
        assert [f for f in p["failed"] if not any(re.match(r, f) for r in refused)] == [], p
        assert os.path.getsize(p["shot"]) > 1000, p["shot"]
    # every row of the lists was followed to its page
    for edit in ("admin/services/vpn/ipsec/crawl1", "admin/services/auto-reboot/ping-reboot/crawl",
                 "admin/services/auto-reboot/periodic-reboot/crawl"):
        assert edit in pages, sorted(pages)
    return pages


def check_dialogs(pages):
    """Every dialog a page opened closed with its own button: no overlay left,
    the page's controls take clicks again."""
    opened = set()
    for path, p in pages.items():
        for d in p["dialogs"]:
            if d["opened"]:
                opened.add((path, d["label"]))
                assert d.get("closer") and d["overlay"] is False and d["reaches"] is True, (path, d)
    return opened


def test_crawl_as_administrator(router):
    seen = crawl(router, "root", websandbox.PASSWORD, "dialogs")
    pages = check_pages(seen)
    opened = check_dialogs(pages)
    views = {path: p["viewApply"]["outcome"] for path, p in pages.items() if "viewApply" in p}
    assert views and set(views.values()) == {"reloaded"}, views
    assert {("admin/network/network", "Edit"), ("admin/network/network", "Add new interface..."),
            ("admin/system/flash", "Upload archive..."), ("admin/services/rtutcp", "Unsaved Changes")} <= opened, opened
    forms = {path: p["form"] for path, p in pages.items() if "form" in p}
    assert set(TWEAKS) <= set(forms), sorted(forms)
    for path, f in forms.items():
        lines = f["pending"].splitlines()
        if path in TWEAKS:
            assert lines, path
        if lines:
            # the header counts what is pending, and Save & Apply commits exactly that
            assert f["indicator"] == "Unsaved Changes: %d" % len(lines), (path, f)
            assert any(m.startswith("Configuration has been applied.") for m in f["applied"]), (path, f["applied"])
        assert f["pendingAfter"] == "" and f["indicatorAfter"] is None, (path, f)
        for pkg in f["packages"]:
            assert f["committed"][pkg] == f["pendingExport"][pkg], (path, pkg)
    got = router.sh("uci get system.@system[0].description; uci get modbus-rtu-to-tcp.@modbus_rtu_to_tcp[0].respwait;"
                    "uci get ipsec.crawl1.gateway; uci get periodic_reboot.crawl.hour; uci get ping_reboot.crawl.retry;"
                    "uci show firewall | grep -c \"vpn_type='IPsec'\"").stdout.split("\n")
    assert got[:6] == ["crawled by the browser", "700", "192.0.2.1", "4", "3", "5"], got


def test_crawl_with_read_grants_only(router):
    before = configs(router)
    seen = crawl(router, VIEWER, VIEWER_PASSWORD, "dialogs,relay")
    # the flash page's uploads are the writes a page can ask for outside the relay
    pages = check_pages(seen, refused=[r"403 http://[^/]+/cgi-bin/cgi-upload$"])
    check_dialogs(pages)
    forms = {path: p["form"] for path, p in pages.items() if "form" in p}
    assert set(TWEAKS) <= set(forms), sorted(forms)
    for path, f in forms.items():
        for said in (f["saved"], f["applied"]):
            assert any(m.startswith("Permission denied, nothing was changed.") for m in said), (path, said)
        assert f["pending"] == f["pendingAfter"] == "" and f["indicator"] is None, (path, f)
    views = {path: p["viewApply"] for path, p in pages.items() if "viewApply" in p}
    assert "admin/network/network" in views, sorted(views)
    for path, v in views.items():
        assert v["outcome"] == "refused" and any("The changes could not be applied" in m for m in v["messages"]), (path, v)
    for name, how in seen["relay"].items():
        assert how.startswith("refused:") and "Access denied" in how, (name, how)
    assert configs(router) == before
    r = router.sh("ls /tmp/crawl-relay-write /tmp/crawl-relay-exec 2>&1; test -f /var/advanced_menu && echo flag")
    assert "No such file" in r.stdout and r.stdout.count("No such file") == 2 and "flag" in r.stdout, r.stdout


def test_get_or_tokenless_post_changes_nothing(router):
    c = client(router)
    before = configs(router)
    r = c.get(RTUTCP + "?cbi.submit=1&cbi.apply=1&cbid.modbus-rtu-to-tcp.global.enabled=1")
    assert r.status == 200 and "has been applied" not in r.text and "saved" not in r.text
    token = c.token(RTUTCP)
    fields = [("cbi.submit", "1"), ("cbi.apply", "Save & Apply"), ("cbid.modbus-rtu-to-tcp.global.enabled", "1")]
    assert c.post(RTUTCP, fields).status == 403
    assert c.post(RTUTCP, fields + [("token", token[::-1])]).status == 403
    assert configs(router) == before
    # the same submission with the token does what it says
    assert "Configuration has been applied." in c.post(RTUTCP, fields + [("token", token)]).text


def test_parallel_adds_through_command_and_relay(router):
    def leds():
        return re.findall(r"^system\.(\w+)=led$", router.sh("uci -X show system").stdout, re.M)

    start = len(leds())
    r = router.sh("i=0; while [ $i -lt 30 ]; do "
                  "( n=$(uci add system led) && uci set system.$n.name=cmd$i ) || echo failed & i=$((i + 1)); done;"
                  "wait; uci commit system")
    assert r.stdout == "" and r.returncode == 0, r.stdout + r.stderr
    assert len(leds()) == start + 30

    # two operators, six adds each at the same moment, each then naming what it got
    ops = [client(router), client(router)]

    def add(op, i):
        reply = op.rpc("uci", "add", {"config": "system", "type": "led"})["result"]
        assert reply[0] == 0, reply
        assert op.rpc("uci", "set", {"config": "system", "section": reply[1]["section"],
                                     "values": {"name": "relay%d" % i}})["result"] == [0]
        return reply[1]["section"]

    with concurrent.futures.ThreadPoolExecutor(12) as pool:
        names = list(pool.map(lambda i: add(ops[i % 2], i), range(12)))
    for op in ops:
        assert op.rpc("uci", "apply", {})["result"] == [0]
    assert len(leds()) == start + 42
    shown = router.sh("uci show system").stdout
    assert sorted(re.findall(r"\.name='(relay\d+)'", shown)) == sorted("relay%d" % i for i in range(12)), names
    assert len(set(re.findall(r"\.name='(cmd\d+)'", shown))) == 30


def test_line_feed_value_is_shown_and_mended(router):
    router.sh("uci set ping_reboot.lf=ping_reboot && uci set ping_reboot.lf.action=3 && "
              "uci set ping_reboot.lf.host=\"$(printf '8.8.8.8\\nevil')\" && uci commit ping_reboot")
    c = client(router)
    for page in (RULES, "/cgi-bin/luci/admin/services/auto-reboot/periodic-reboot"):
        assert c.get(page).status == 200, page
    assert "8.8.8.8\\nevil" in c.get(RULES).text
    r = c.get(RULES + "/lf")
    assert r.status == 200 and 'value="8.8.8.8\\nevil"' in r.text
    # sent back as shown it is no host: refused, the stored value kept
    r = submit(c, RULES + "/lf", apply=True)
    assert "One or more fields contain invalid values!" in r.text
    assert router.sh("uci get ping_reboot.lf.host").stdout == "8.8.8.8\nevil\n"
    r = submit(c, RULES + "/lf", {"cbid.ping_reboot.lf.host": "8.8.8.9"}, apply=True)
    assert "Configuration has been applied." in r.text, r.text
    assert router.sh("uci get ping_reboot.lf.host").stdout == "8.8.8.9\n"
