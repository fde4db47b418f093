"""The theme and the advanced menu in the router booted by the runner from
the assembled root file system: the first-boot script made the theme the
default, its files (jQuery from the build step among them) are served, and
`ubus call luci toggleAdvancedMenu` on the router's own bus switches the
expert pages."""

import json
import subprocess
import urllib.request

from fwtest import websandbox
from fwtest.proc import wait_until
from fwtest.router import router  # noqa: F401  (the fixture)


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def ubus(router, method):
    r = router.sh("ubus call luci %s" % method)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_theme_default_and_advanced_menu_in_the_router(router):
    assert router.sh("uci get luci.main.mediaurlbase").stdout.strip() == "/luci-static/material"
    assert router.sh("ls /etc/uci-defaults/30_luci-theme-material").returncode != 0, "ran and was deleted"
    web = "http://" + router.web
    assert wait_until(20, lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", web + "/"]).returncode == 0)
    status, body = get(web + "/cgi-bin/luci/")
    assert b'/luci-static/material/cascade.css' in body and b'alt="Orvo"' in body
    for path, marker in (("/luci-static/material/js/jquery.min.js", b"jQuery v3.3.1"),
                         ("/luci-static/material/js/script.js", b"side menu"),
                         ("/luci-static/material/custom.css", b"--main-color: #203864"),
                         ("/luci-static/material/brand.png", b"PNG")):
        status, data = get(web + path)
        assert status == 200 and marker in data[:400], path

    router.sh("echo 'root:%s:19000:0:99999:7:::' > /etc/shadow && chmod 600 /etc/shadow"
              % websandbox.crypt_md5(websandbox.PASSWORD))
    c = websandbox.Client(websandbox.At(router.web))
    c.login()
    assert c.get("/cgi-bin/luci/admin/status/processes").status == 404
    assert ubus(router, "isAdvancedMenuEnabled") == {"result": False}
    assert ubus(router, "toggleAdvancedMenu") == {"result": True}
    assert router.sh("ls -d /tmp/luci-*").stdout == ""
    r = c.get("/cgi-bin/luci/admin/status/processes")
    assert r.status == 200 and "Processes" in r.text
    assert "dmesg" in c.get("/cgi-bin/luci/admin/menu").text
    assert ubus(router, "toggleAdvancedMenu") == {"result": True}
    assert ubus(router, "isAdvancedMenuEnabled") == {"result": False}
    assert c.get("/cgi-bin/luci/admin/status/processes").status == 404
