"""Release identity files as the build produces them, and the web version module."""
import os
import re
import subprocess
import tempfile

import pytest

TOP = os.environ.get("FW_TOP", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("FW_BUILD", os.path.join(TOP, "build", "host"))
REL = os.path.join(BUILD, "board", "release")
SRC = os.path.join(TOP, "board", "release")


def build_setting(name):
    with open(os.path.join(SRC, "release.conf")) as f:
        for line in f:
            m = re.match(r"^%s=(.*)$" % name, line)
            if m:
                return m.group(1)
    raise KeyError(name)


HOME = build_setting("ORVO_HOME_URL")
FEED = build_setting("ORVO_FEED_URL").rstrip("/")

EXPECTED = {
    "openwrt_release": (
        "DISTRIB_ID='Orvo'\n"
        "DISTRIB_RELEASE='20.11.1'\n"
        "DISTRIB_REVISION='r11063-85e04e9f46'\n"
        "DISTRIB_TARGET='ramips/mt7621'\n"
        "DISTRIB_ARCH='mipsel_24kc'\n"
        "DISTRIB_DESCRIPTION='Orvo 20.11.1 20201118_1405 '\n"
        "DISTRIB_TAINTS='no-all'\n"),
    "openwrt_version": "20201118_1405 \n",
    "os-release": (
        'NAME="Orvo"\n'
        'VERSION="20.11.1"\n'
        'ID="orvo"\n'
        'ID_LIKE="lede openwrt"\n'
        'PRETTY_NAME="Orvo 20.11.1"\n'
        'VERSION_ID="20.11.1"\n'
        f'HOME_URL="{HOME}"\n'
        f'BUG_URL="{HOME}"\n'
        f'SUPPORT_URL="{HOME}"\n'
        'BUILD_ID="r11063-85e04e9f46"\n'
        'OPENWRT_BOARD="ramips/mt7621"\n'
        'OPENWRT_ARCH="mipsel_24kc"\n'
        'OPENWRT_TAINTS="no-all"\n'
        'OPENWRT_DEVICE_MANUFACTURER="Orvo"\n'
        f'OPENWRT_DEVICE_MANUFACTURER_URL="{HOME}"\n'
        'OPENWRT_DEVICE_PRODUCT="58Z"\n'
        'OPENWRT_DEVICE_REVISION="v0"\n'
        'OPENWRT_RELEASE="Orvo 20.11.1 20201118_1405 "\n'),
    "device_info": (
        "DEVICE_MANUFACTURER='Orvo'\n"
        f"DEVICE_MANUFACTURER_URL='{HOME}'\n"
        "DEVICE_PRODUCT='58Z'\n"
        "DEVICE_REVISION='v0'\n"),
    "distfeeds.conf": "".join(
        f"src/gz {name} {FEED}/releases/20.11.1/{path}\n" for name, path in [
            ("orvo_core", "targets/ramips/mt7621/packages"),
            ("orvo_base", "packages/mipsel_24kc/base"),
            ("orvo_luci", "packages/mipsel_24kc/luci"),
            ("orvo_packages", "packages/mipsel_24kc/packages"),
            ("orvo_routing", "packages/mipsel_24kc/routing"),
            ("orvo_telephony", "packages/mipsel_24kc/telephony"),
            ("orvo_orvoapps", "packages/mipsel_24kc/orvoapps"),
            ("orvo_orvohw", "packages/mipsel_24kc/orvohw"),
        ]),
}


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_release_file(name):
    with open(os.path.join(REL, name), newline="") as f:
        assert f.read() == EXPECTED[name]


def test_feeds_use_plain_http():
    assert FEED.startswith("http://")


def test_banner():
    with open(os.path.join(REL, "banner"), newline="") as f:
        lines = f.read().split("\n")
    assert lines[-1] == ""  # every line ends with a line end
    lines = lines[:-1]
    assert len(lines) == 9
    assert all(l.strip() for l in lines[:6])  # six lines of artwork
    dash = " " + "-" * 53
    assert lines[6:] == [dash, " Orvo 20.11.1, 20201118_1405 ", dash]


def test_local_build_key():
    keys = os.path.join(SRC, "keys")
    (name,) = os.listdir(keys)
    with open(os.path.join(keys, name)) as f:
        comment, key = f.read().splitlines()
    assert comment == "untrusted comment: Local build key"
    import base64
    blob = base64.b64decode(key)
    # signature algorithm "Ed", the key number (which names the file), 32 key bytes
    assert blob[:2] == b"Ed" and len(blob) == 42 and blob[2:10].hex() == name


VERSION_LUA = os.path.join(SRC, "version.lua")
PRINT = ('dofile("%s"); local v = package.loaded["luci.version"]; '
         'io.write(v.distname, "|", v.distversion, "|", v.luciname, "|", v.luciversion)') % VERSION_LUA


def run_version_module(release_text):
    """Loads the module with /etc/openwrt_release replaced (or hidden) in a private mount namespace."""
    with tempfile.TemporaryDirectory() as d:
        etc = os.path.join(d, "etc")
        os.mkdir(etc)
        if release_text is not None:
            with open(os.path.join(etc, "openwrt_release"), "w") as f:
                f.write(release_text)
        script = 'mount --bind "$1" /etc && exec lua5.1 -e "$2"'
        out = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", etc, PRINT],
                             capture_output=True, text=True, timeout=30)
        assert out.returncode == 0, out.stderr
        return out.stdout.split("|")


@pytest.mark.parametrize("release,distname,distversion", [
    (EXPECTED["openwrt_release"], "", "Orvo 20.11.1 20201118_1405  r11063-85e04e9f46"),
    ("DISTRIB_REVISION='r1'\nDISTRIB_DESCRIPTION='Orvo r1 build'\n", "", "Orvo r1 build"),
    ("DISTRIB_DESCRIPTION='Orvo x'\n", "", "Orvo x"),
    ("DISTRIB_ID='Orvo'\n", "OpenWrt", "Development Snapshot"),
    ("DISTRIB_DESCRIPTION='$(reboot)'\n", "", "$(reboot)"),
    (None, "OpenWrt", "Development Snapshot"),
])
def test_version_module(release, distname, distversion):
    got = run_version_module(release)
    assert got == [distname, distversion, "LuCI qt58-luci branch", "git-20.246.42311-17a1a7d"]
