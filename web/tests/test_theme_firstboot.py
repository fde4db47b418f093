"""The theme's first-boot script on the web framework's sandboxed root: it
registers the theme and makes it the default over the shipped
configuration, which every boot brings back (the root lives in RAM), so a
theme chosen later lasts until the next boot; a package upgrade leaves the
choice alone."""

import re

import pytest

from themebox import ThemeBox

SCRIPT = "/etc/uci-defaults/30_luci-theme-material"


@pytest.fixture()
def box():
    b = ThemeBox(booted=False).start()
    yield b
    b.stop()


def boot(box):
    """What a boot does to the theme: the shipped `luci` file, then the
    first-boot scripts in their own shells, then one commit."""
    box.run("cp /etc/config/luci.shipped /etc/config/luci")
    r = box.run("cd /etc/uci-defaults && for f in ./*; do ( . \"$f\" ) || echo \"$f failed\"; done; uci commit")
    assert r.returncode == 0 and "failed" not in r.stdout, r.stdout + r.stderr


def theme_of_pages(box):
    html = box.client().get("/cgi-bin/luci/").text
    m = re.search(r'href="(/luci-static/[^/"]+)/cascade\.css', html)
    return m and m.group(1)


def test_boot_makes_the_theme_the_default_again(box):
    box.run("cp /etc/config/luci /etc/config/luci.shipped")
    assert box.run("uci get luci.main.mediaurlbase").stdout.strip() == "/luci-static/bootstrap"
    assert theme_of_pages(box) == "/luci-static/bootstrap"

    boot(box)
    assert box.run("uci get luci.main.mediaurlbase").stdout.strip() == "/luci-static/material"
    assert box.run("uci get luci.themes.Material").stdout.strip() == "/luci-static/material"
    assert box.run("uci get luci.themes.Bootstrap").stdout.strip() == "/luci-static/bootstrap"
    assert box.run("uci changes luci").stdout == "", "committed"
    assert theme_of_pages(box) == "/luci-static/material"

    # another theme chosen: it stays while the theme is registered...
    box.run("uci set luci.main.mediaurlbase=/luci-static/bootstrap && uci commit luci")
    assert box.run("sh %s; echo $?" % SCRIPT).stdout.strip() == "0"
    assert theme_of_pages(box) == "/luci-static/bootstrap"
    # ...until the next boot
    boot(box)
    assert theme_of_pages(box) == "/luci-static/material"


def test_package_upgrade_changes_nothing(box):
    before = box.file("/etc/config/luci")
    r = box.run("PKG_UPGRADE=1 sh %s; echo $?" % SCRIPT)
    assert r.stdout.strip() == "0"
    assert box.file("/etc/config/luci") == before
    r = box.run("PKG_UPGRADE=0 sh %s; echo $?" % SCRIPT)
    assert r.stdout.strip() == "0"
    assert box.run("uci get luci.main.mediaurlbase").stdout.strip() == "/luci-static/material"
