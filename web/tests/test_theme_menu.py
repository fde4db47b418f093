"""The advanced menu on the web framework with the real system bus: the
`luci` object switched with the `ubus` command and through the pages' bus
relay, the five expert entries of the menu files, the Switch entry, the
not-found pages and the grants."""

import json
import time

import pytest

from fwtest.websandbox import has, menu
from themebox import ThemeBox

EXPERT = [("status", "dmesg"), ("status", "processes"), ("system", "startup"), ("system", "mounts"), ("system", "leds")]
SWITCH_NETWORK = """config interface 'lan'
	option proto 'static'
	option ipaddr '192.168.1.1'
	option netmask '255.255.255.0'

config switch
	option name 'switch0'
	option reset '1'
	option enable_vlan '1'
"""


@pytest.fixture()
def box():
    b = ThemeBox(bus=True, extra={"/etc/config/network": SWITCH_NETWORK}).start()
    for _ in range(100):
        if "luci" in b.run("ubus list").stdout.split():
            break
        time.sleep(0.05)
    yield b
    b.stop()


def ubus(box, method):
    r = box.run("ubus call luci %s" % method)
    assert r.returncode == 0, r.stderr + box.logs()
    return json.loads(r.stdout)


def shown(c):
    """Which expert entries the operator's menu holds and which of their pages answer."""
    t = menu(c)
    entries = [p for p in EXPERT if has(t, *p)]
    pages = [p for p in EXPERT if c.get("/cgi-bin/luci/admin/%s/%s" % p).status == 200]
    return entries, pages, has(t, "network", "switch")


def test_toggle_over_the_bus_switches_entries_pages_and_caches(box):
    c = box.client()
    c.login()
    assert ubus(box, "isAdvancedMenuEnabled") == {"result": False}
    assert shown(c) == ([], [], False)
    r = c.get("/cgi-bin/luci/admin/status/processes")
    assert r.status == 404 and "Not Found" in r.text
    assert c.get("/cgi-bin/luci/admin/network/switch").status == 404

    # caches of every kind, the menu's among them (built by the requests above)
    box.run("mkdir -p /tmp/luci-modulecache/sub && touch /tmp/luci-modulecache/sub/x /tmp/luci-other /tmp/keep-me")
    assert box.run("ls /tmp/luci-indexcache").returncode == 0

    assert ubus(box, "toggleAdvancedMenu") == {"result": True}
    assert box.run("ls -d /tmp/luci-*").stdout == "", "every /tmp/luci-* path is gone"
    assert box.run("ls /tmp/keep-me").returncode == 0
    assert ubus(box, "isAdvancedMenuEnabled") == {"result": True}
    assert shown(c) == (EXPERT, EXPERT, True)
    r = c.get("/cgi-bin/luci/admin/status/processes")
    assert "Processes" in r.text and 'id="mainmenu"' in r.text

    box.run("touch /tmp/luci-again")
    assert ubus(box, "toggleAdvancedMenu") == {"result": True}
    assert box.run("ls -d /tmp/luci-again").returncode != 0
    assert ubus(box, "isAdvancedMenuEnabled") == {"result": False}
    assert shown(c) == ([], [], False)


def test_flag_made_by_hand_waits_for_the_caches(box):
    c = box.client()
    c.login()
    shown(c)  # builds and caches the menu tree
    box.run("touch /var/advanced_menu")
    assert ubus(box, "isAdvancedMenuEnabled") == {"result": True}
    assert shown(c) == ([], [], True), "Switch at once, the menu file entries from the cached tree"
    box.run("rm -rf /tmp/luci-*")
    assert shown(c) == (EXPERT, EXPERT, True)

    # a directory counts for the methods and Switch, not for the menu files
    box.run("rm /var/advanced_menu && mkdir /var/advanced_menu && rm -rf /tmp/luci-*")
    assert ubus(box, "isAdvancedMenuEnabled") == {"result": True}
    assert shown(c) == ([], [], True)


def test_switch_needs_a_switch_section(box):
    c = box.client()
    c.login()
    box.run("touch /var/advanced_menu && rm -rf /tmp/luci-* && "
            "printf \"config interface 'lan'\\n\\toption proto 'none'\\n\" > /etc/config/network")
    entries, _, switch = shown(c)
    assert entries == EXPERT and not switch
    assert c.get("/cgi-bin/luci/admin/network/switch").status == 404


def test_grants_through_the_relay(box):
    root, viewer = box.client(), box.client()
    root.login()
    viewer.login("viewer", "view")  # holds the read parts of every group, no write part
    assert viewer.rpc("luci", "isAdvancedMenuEnabled")["result"] == [0, {"result": False}]
    denied = viewer.rpc("luci", "toggleAdvancedMenu")
    assert denied["error"]["code"] == -32002, denied
    assert box.run("ls /var/advanced_menu").returncode != 0, "nothing changed"

    assert root.rpc("luci", "toggleAdvancedMenu")["result"] == [0, {"result": True}]
    assert viewer.rpc("luci", "isAdvancedMenuEnabled")["result"] == [0, {"result": True}]
    assert root.rpc("luci", "toggleAdvancedMenu", {"force": True})["result"] == [0, {"error": "Invalid arguments"}]
    assert box.run("ls /var/advanced_menu").returncode == 0, "a refused call changes nothing"
