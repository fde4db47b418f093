"""The theme's header and footer templates as the server renders them: the
host name from the board data ("?" without one), the head's names and
colours, the body's classes and page attribute, the logo's link before and
after login, the dispatched path for the theme's script and its scripts."""

import html
import json
import re

import pytest

from themebox import ThemeBox

# board data without a host name; nothing else on this bus
UBUS_NO_HOSTNAME = """#!/bin/sh
[ "$1" = "-t" ] && shift 2
[ "$2/$3" = "system/board" ] && { echo '{"kernel":"4.14.180","model":"QT-58"}'; exit 0; }
exit 4
"""


@pytest.fixture(scope="module")
def box():
    b = ThemeBox(extra={"/usr/bin/ubus": (UBUS_NO_HOSTNAME, 0o755)}).start()
    yield b
    b.stop()


def test_without_a_host_name(box):
    c = box.client()
    page = c.get("/cgi-bin/luci/").text
    assert "<title>? - Administration</title>" in page, "the login page stands for the node admin"
    assert re.search(r'<a class="brand" href="#">\?</a>', page)
    assert '<meta name="application-name" content="? - LuCI">' in page
    assert re.search(r'<a class="logo" href="#"><img src="/luci-static/material/brand.png" alt="Orvo"></a>', page)
    c.login()
    page = c.get("/cgi-bin/luci/admin/system/flash").text
    assert "<title>? - Backup / Flash Firmware</title>" in page
    assert re.search(r'<a class="logo" href="/cgi-bin/luci/admin/status/overview">', page)


def test_head_body_and_footer(box):
    c = box.client()
    c.login()
    page = c.get("/cgi-bin/luci/admin/system/flash").text
    for meta in ('<meta name="theme-color" content="#09c">', '<meta name="msapplication-TileColor" content="#09c">',
                 'content="width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=0"'):
        assert meta in page
    css = re.search(r'<link rel="stylesheet" href="/luci-static/material/cascade\.css\?v=([^"]+)">', page)
    assert css and re.search(r'href="/luci-static/material/favicon\.ico\?v=%s"' % re.escape(css.group(1)), page)
    body = re.search(r'<body class="([^"]*)" data-page="([^"]*)">', page)
    assert body.group(1).split() == ["lang_en", "BackupFlashFirmware", "logged-in"] and body.group(2) == "admin-system-flash"
    loc = re.search(r"<script>var luciLocation = (.*?);</script>", page)
    assert json.loads(html.unescape(loc.group(1))) == ["admin", "system", "flash"]
    # the theme's scripts, in this order, asked for once the page has loaded
    tail = page[page.index("luciLocation"):]
    scripts = re.search(r"addEventListener\('luci-loaded', function\(\) \{\s*(\[.*?\])\.forEach", tail, re.S)
    assert json.loads(scripts.group(1)) == ["/luci-static/material/js/jquery.min.js", "/luci-static/material/js/script.js"]
    assert re.search(r'<footer class="mobile-hide">\s*<a href="[^"]+">Powered by Talvik Orvo Platform</a>\s*'
                     r'<ul class="breadcrumb pull-right" id="modemenu" style="display:none"></ul>', page)
    assert "Collecting data..." in page and "JavaScript required!" in page
    assert "No password set!" not in page, "root has a password here"


def test_warning_without_a_root_password(box):
    c = box.client()
    c.login()
    box.run("cp /etc/shadow /etc/shadow.saved && sed -i 's/^root:[^:]*:/root::/' /etc/shadow")
    try:
        page = c.get("/cgi-bin/luci/admin/status/overview").text
    finally:
        box.run("mv /etc/shadow.saved /etc/shadow")
    assert "No password set!" in page
    assert "Go to password configuration..." not in page, "no password page in this menu"
