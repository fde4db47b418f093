"""The network shell functions and ifup/ifdown, against real devices in a
network namespace of the test's own and the `network` package."""

import subprocess

import pytest

from fwtest import rig

NETWORK = """
config interface 'lan'
	option ifname 'lan0 lan1'
	option proto 'static'

config interface 'br'
	option type 'bridge'
	option ifname 'lan1'

config interface 'tun'
	option proto 'gre'

config interface 'off'
	option ifname 'off0'

config interface 'glob'
	option ifname '* lan0'

config switch 'sw'
	option name 'switch0'
"""


@pytest.fixture
def side():
    with rig.Side() as s:
        s.write("/etc/config/network", NETWORK)
        s.run("""
set -e
/usr/sbin/ip link add name lan0 type veth peer name lan0p
/usr/sbin/ip addr add 192.168.1.1/24 dev lan0
/usr/sbin/ip addr add 10.0.0.1/8 dev lan0
/usr/sbin/ip link set lan0 up
/usr/sbin/ip link add name off0 type veth peer name off0p
/usr/sbin/ip addr add 172.16.0.1/16 dev off0
""", check=True, shell="/bin/sh")
        yield s


def get(side, fn, iface):
    r = side.run(f'. /lib/functions/network.sh; {fn} v "$1"; rc=$?; echo "$rc[$v]"', iface)
    assert r.stderr == ""
    return r.stdout.strip()


@pytest.mark.parametrize("fn,iface,want", [
    ("network_get_device", "lan", "0[lan0]"),
    ("network_get_subnets", "lan", "0[192.168.1.1/24 10.0.0.1/8]"),
    ("network_get_subnet", "lan", "0[192.168.1.1/24]"),
    ("network_get_ipaddr", "lan", "0[192.168.1.1]"),
    # Device administratively down, missing, or no interface of that name.
    ("network_get_device", "off", "1[]"),
    ("network_get_subnets", "off", "1[]"),
    ("network_get_device", "br", "1[]"),
    ("network_get_device", "tun", "1[]"),
    ("network_get_device", "sw", "1[]"),
    ("network_get_device", "nosuch", "1[]"),
    ("network_get_device", "glob", "1[]"),
    ("network_get_device", "lan;reboot", "1[]"),
    ("network_get_subnets", "", "1[]"),
])
def test_state(side, fn, iface, want):
    assert get(side, fn, iface) == want


def test_ifdown_ifup(side):
    r = side.run("/sbin/ifdown lan")
    assert r.returncode == 0, r.stderr
    assert get(side, "network_get_device", "lan") == "1[]"
    assert get(side, "network_get_subnets", "lan") == "1[]"
    r = side.run("/sbin/ifup lan")
    assert r.returncode == 0, r.stderr
    assert get(side, "network_get_subnets", "lan") == "0[192.168.1.1/24 10.0.0.1/8]"
    r = side.run("/sbin/ifup off")
    assert r.returncode == 0
    assert get(side, "network_get_device", "off") == "0[off0]"


@pytest.mark.parametrize("name", ["", "-", "nosuch", "sw", "lan x"])
def test_unknown_interface(side, name):
    for cmd in ("/sbin/ifup", "/sbin/ifdown"):
        r = side.run(f'{cmd} "$1"', name)
        assert r.returncode == 1 and r.stderr == "Interface not found\n"
    assert get(side, "network_get_device", "lan") == "0[lan0]"
