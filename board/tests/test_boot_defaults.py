"""The router boots with the board's defaults: the generated and shipped
packages match the expected files (section names included, since scripts
address sections by name) for no modem, modem 1 only, modem 2 only and both,
and the MAC addresses follow from the factory data."""
import os
import re
import urllib.parse

import pytest

from fwtest import BUILD
from fwtest.router import Router

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "expected")
LTE_DEFAULTS = os.path.join(HERE, "..", "files", "etc", "uci-defaults", "80_qt58_default_lte")

# (case, modems present, factory base MAC, LAN = eth0 address, WAN address)
CASES = [
    ("none", "none", "00:11:22:ff:ff:fe", "00:11:22:ff:ff:ff", "00:11:22:00:00:00"),
    ("modem1", "1", "00:0c:43:12:34:ff", "00:0c:43:12:34:00", "00:0c:43:12:34:01"),
    ("modem2", "2", "02:00:00:ab:ff:fe", "02:00:00:ab:ff:ff", "02:00:00:ac:00:00"),
    ("both", "1 2", "00:0c:43:e1:76:2a", "00:0c:43:e1:76:2b", "00:0c:43:e1:76:2c"),
]




def home_host():
    """The host part of the build's HOME_URL."""
    with open(os.path.join(BUILD, "board", "release", "os-release")) as f:
        home = re.search(r'^HOME_URL="([^"]*)"', f.read(), re.M).group(1)
    return urllib.parse.urlsplit(home).hostname


def expected(name, lan, wan):
    with open(os.path.join(EXPECTED, name)) as f:
        return f.read().replace("@LAN_MAC@", lan).replace("@WAN_MAC@", wan)


@pytest.mark.parametrize("case,modems,base,lan,wan", CASES, ids=[c[0] for c in CASES])
def test_boot_defaults(tree, case, modems, base, lan, wan):
    with Router(tree, env={"QT58_MODEMS": modems, "QT58_BASE_MAC": base}) as r:
        assert r.out("cat /sys/class/net/eth0/address").strip() == lan
        # A random unique local prefix of the router's own.
        ula = r.out("uci get network.globals.ula_prefix").strip()
        assert re.fullmatch(r"fd[0-9a-f]{2}:[0-9a-f]{4}:[0-9a-f]{4}::/48", ula), ula
        for pkg in ("network", "system", "firewall"):
            want = expected("%s.%s" % (pkg, case), lan, wan).replace("@ULA@", ula)
            assert r.out("uci -n export %s" % pkg) == want, pkg
        for pkg in ("uhttpd", "mwan3"):
            assert r.out("uci -n export %s" % pkg) == expected(pkg, lan, wan), pkg

        # The diagnostics page aims at the maker's web host.
        diag = r.out("uci get luci.diag.dns; uci get luci.diag.ping; uci get luci.diag.route").split()
        assert diag == [home_host()] * 3

        # The first-boot scripts ran once and are gone.
        assert r.out("ls /etc/uci-defaults") == ""
        # The new firmware's first boot over settings kept by an upgrade
        # runs the cellular defaults again: nothing is added twice.
        with open(LTE_DEFAULTS) as f:
            r.out("cat > /tmp/lte-defaults <<'EOF'\n%sEOF\nsh /tmp/lte-defaults" % f.read())
        for pkg in ("network", "system", "firewall"):
            want = expected("%s.%s" % (pkg, case), lan, wan).replace("@ULA@", ula)
            assert r.out("uci -n export %s" % pkg) == want, pkg
        # The generated files are the committed ones, not pending changes.
        assert r.out("uci changes") == ""

        # The board identity file reads the same factory data.
        ident = r.out("cat /var/orvo_board_info.json")
        assert '"mac_lan": "%s"' % lan.replace(":", "").upper() in ident
        assert '"mac_wan": "%s"' % wan.replace(":", "").upper() in ident

        # The LED service drives the activity LED of each modem present.
        for n in (1, 2):
            d = "/sys/class/leds/qt-58:amber:act%d" % n
            if str(n) in modems.split():
                state = r.out("cd '%s' && echo $(cat trigger brightness device_name tx rx)" % d).split()
                assert state == ["none", "timer", "[netdev]", "0", "wwan%d" % (n - 1), "1", "1"]
            else:
                state = r.out("cd '%s' && echo $(cat trigger brightness) $(ls)" % d).split()
                assert state == ["[none]", "timer", "netdev", "0", "brightness", "max_brightness", "trigger"]
