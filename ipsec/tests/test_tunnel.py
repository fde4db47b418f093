"""A real tunnel between two network namespaces, the router and its peer,
each configured by the generator from its own `ipsec` package and run by the
service manager: the default-route tunnel comes up, the peer's DNS servers go
into the forwarder's configuration and the source NAT rule into the nat
table, LAN traffic passes through the tunnel, and stopping the service takes
it all down again.

This kernel has no ESP: both sides load strongSwan's userspace ESP plugin
(kernel-libipsec); the router leaves the DNS attributes to the updown script
(resolve off), as the product's updown.conf intends."""

import json
import os
import re
import subprocess

import pytest

import rig

ROUTER = """
config ipsec

config remote 'peer'
	option enabled '1'
	option gateway '10.99.0.2'
	option authentication_method 'psk'
	option pre_shared_key 'tunnel key 1'
	option local_identifier 'router.example.net'
	option remote_identifier 'peer.example.net'
	option crypto_proposal 'peer_ph1'
	list tunnel 'peer_c'

config connection 'peer_c'
	option defaultroute '1'
	option keyexchange 'ikev2'
	option crypto_proposal 'peer_ph2'

config proposal 'peer_ph1'
	option encryption_algorithm 'aes128'
	option hash_algorithm 'sha256'
	option dh_group 'modp2048'

config proposal 'peer_ph2'
	option encryption_algorithm 'aes128'
	option hash_algorithm 'sha256'
	option dh_group 'no_pfs'
"""

PEER = """
config ipsec

config remote 'rtr'
	option enabled '1'
	option authentication_method 'psk'
	option pre_shared_key 'tunnel key 1'
	option local_identifier 'peer.example.net'
	option remote_identifier 'router.example.net'
	list tunnel 'rtr_c'

config connection 'rtr_c'
	option mode 'add'
	list local_subnet '0.0.0.0/0'
	option remote_sourceip '10.77.0.0/24'
	list rightdns '10.1.0.53'
	list rightdns '10.1.0.54'
	option keyexchange 'ikev2'
"""

NETWORK = """
config interface 'lan'
	option ifname 'lan0'

config interface 'wan'
	option ifname 'wan0'
"""

DHCP = """
config dnsmasq
	list server '192.0.2.53'
"""

LIBIPSEC = "kernel-libipsec {\n    load = yes\n}\n"
NO_RESOLVE = "resolve {\n    load = no\n}\n"
FILELOG = ("charon {\n  filelog {\n    test {\n      path = /tmp/charon.log\n      default = 1\n      flush_line = yes\n"
           "    }\n  }\n}\n")

RULE = ('-A postrouting_wan_rule -s 192.168.1.0/24 -m comment --comment "Added by Strongswan hotplug" '
        '-j SNAT --to-source 10.77.0.1')


def start_procd(side):
    log = open(os.path.join(side.tmp, "procd.out"), "w")
    p = side.spawn("exec /sbin/procd", stdout=log, stderr=subprocess.STDOUT)
    assert rig.wait_for(lambda: side.exists("/run/procd.sock"))
    return p, log


def configure(side, package, network):
    side.write("/etc/config/ipsec", package, 0o600)
    side.write("/etc/config/network", network)
    side.write("/etc/config/dhcp", DHCP)
    side.write("/etc/strongswan.d/charon/kernel-libipsec.conf", LIBIPSEC)
    side.write("/etc/strongswan.d/charon/resolve.conf", NO_RESOLVE)
    side.write("/etc/strongswan.conf", FILELOG)


@pytest.fixture
def sides():
    with rig.Side("rtr") as rtr, rig.Side("peer") as peer:
        rtr.run(f"""
set -e
/usr/sbin/ip link add name wan0 type veth peer name eth0 netns {peer.pid}
/usr/sbin/ip addr add 10.99.0.1/24 dev wan0
/usr/sbin/ip link set wan0 up
/usr/sbin/ip link add name lan0 type veth peer name lan0p
/usr/sbin/ip addr add 192.168.1.1/24 dev lan0
/usr/sbin/ip link set lan0 up
/usr/sbin/ip link set lan0p up
iptables -t nat -N postrouting_wan_rule
iptables -t nat -A POSTROUTING -j postrouting_wan_rule
""", check=True, shell="/bin/sh")
        peer.run("""
set -e
/usr/sbin/ip addr add 10.99.0.2/24 dev eth0
/usr/sbin/ip link set eth0 up
/usr/sbin/ip addr add 10.1.0.1/24 dev lo
""", check=True, shell="/bin/sh")
        configure(rtr, ROUTER, NETWORK)
        configure(peer, PEER, "config interface 'wan'\n\toption ifname 'eth0'\n")
        procs = [start_procd(rtr), start_procd(peer)]
        try:
            yield rtr, peer
        finally:
            for p, log in procs:
                p.terminate()
                p.wait(timeout=20)
                log.close()


def established(side):
    return "ESTABLISHED" in side.run("ipsec status").stdout


def nat_rules(side):
    out = side.run("iptables -t nat -S postrouting_wan_rule", check=True).stdout
    return [ln for ln in out.splitlines() if ln.startswith("-A ")]


def dns_servers(side):
    return side.run("uci -q get dhcp.@dnsmasq[0].server").stdout.split()


def test_default_route_tunnel(sides):
    rtr, peer = sides
    for s in (peer, rtr):
        r = s.run("/etc/init.d/ipsec start")
        assert r.returncode == 0, r.stderr

    # The generated router side: passthrough for the LAN, the tunnel for the rest.
    conf = rtr.read("/var/ipsec/ipsec.conf")
    assert "conn passth_peer_ph2_0\n  type=passthrough\n  leftsubnet=192.168.1.1/24\n" in conf
    assert "  leftsourceip=%config\n  leftfirewall=yes\n" in conf and "  rightsubnet=0.0.0.0/0\n" in conf

    assert rig.wait_for(lambda: established(rtr), timeout=20), rtr.read("/tmp/charon.log")[-3000:]
    status = rtr.run("ipsec status").stdout
    assert "peer-peer_c{1}:   10.77.0.1/32 === 0.0.0.0/0" in status, status

    # The up event's actions: the peer's DNS servers and the SNAT rule.
    assert rig.wait_for(lambda: nat_rules(rtr) == [RULE], timeout=10), nat_rules(rtr)
    assert dns_servers(rtr) == ["192.0.2.53", "10.1.0.53", "10.1.0.54"]
    assert "server=10.1.0.53\nserver=10.1.0.54\n" in rtr.read("/var/etc/dnsmasq.conf")
    log = rtr.read("/tmp/charon.log")
    assert "updown: Added additional DNS servers: 10.1.0.53 10.1.0.54" in log
    assert "updown: Added firewall SNAT rule: from 192.168.1.1/24 to 10.77.0.1" in log

    # LAN traffic leaves through the tunnel with the virtual address.
    r = rtr.run("ping -c 2 -W 2 -I 192.168.1.1 10.1.0.1")
    assert r.returncode == 0, r.stdout + r.stderr
    peer_status = peer.run("ipsec statusall").stdout
    assert "rtr-rtr_c{1}:   0.0.0.0/0 === 10.77.0.1/32" in peer_status, peer_status
    counts = re.search(r"rtr-rtr_c\{1\}:  \S+, (\d+) bytes_i \((\d+) pkts.*, (\d+) bytes_o \((\d+) pkts",
                       peer_status)
    assert counts and int(counts.group(2)) >= 2 and int(counts.group(4)) >= 2, peer_status

    r = rtr.run("/etc/init.d/ipsec stop")
    assert r.returncode == 0, r.stderr
    assert rig.wait_for(lambda: rtr.run("ipsec status").returncode != 0, timeout=15)
    # The down event removed what the up event added.
    assert rig.wait_for(lambda: nat_rules(rtr) == [], timeout=10), nat_rules(rtr)
    assert dns_servers(rtr) == ["192.0.2.53"]
    log = rtr.read("/tmp/charon.log")
    assert "updown: Removed additional DNS servers: 10.1.0.53 10.1.0.54" in log
    assert "updown: Removed firewall SNAT rule: from 192.168.1.1/24 to 10.77.0.1" in log
    assert rig.wait_for(lambda: not established(peer), timeout=15)
    r = rtr.run("ping -c 1 -W 1 -I 192.168.1.1 10.1.0.1")
    assert r.returncode != 0


def test_status_service_reports_the_tunnel(sides):
    rtr, peer = sides
    for s in (peer, rtr):
        assert s.run("/etc/init.d/ipsec start").returncode == 0
    ubusd = rtr.spawn("exec /sbin/ubusd")
    try:
        assert rig.wait_for(lambda: rtr.exists("/run/ubus.sock"))
        assert rtr.run("/etc/init.d/ipsec-status start").returncode == 0
        assert rig.wait_for(lambda: rtr.run("ubus list ipsec-status").returncode == 0)
        assert rig.wait_for(lambda: established(rtr), timeout=20)
        r = rtr.run("ubus call ipsec-status status", check=True)
        msg = json.loads(r.stdout)["message"]
        assert "peer-peer_c[1]: ESTABLISHED" in msg
        assert msg == rtr.run("ipsec status").stdout
        r = rtr.run("ubus call ipsec-status statusall", check=True)
        assert "Security Associations (1 up, 0 connecting):" in json.loads(r.stdout)["message"]
        rtr.run("/etc/init.d/ipsec-status stop")
        rtr.run("/etc/init.d/ipsec stop")
    finally:
        ubusd.terminate()
        ubusd.wait(timeout=5)


ROUTER_V1 = """
config ipsec

config remote 'site'
	option enabled '1'
	option gateway '10.99.0.2'
	option authentication_method 'psk'
	option pre_shared_key 'v1 key'
	list tunnel 'site_c'

config connection 'site_c'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.1.0.0/24'
	list remote_subnet '10.2.0.0/255.255.255.0'
	option keyexchange 'ikev1'
"""

PEER_V1 = """
config ipsec

config remote 'rtr'
	option enabled '1'
	option gateway '10.99.0.1'
	option authentication_method 'psk'
	option pre_shared_key 'v1 key'
	list tunnel 'rtr_a'
	list tunnel 'rtr_b'

config connection 'rtr_a'
	option mode 'add'
	list local_subnet '10.1.0.0/24'
	list remote_subnet '192.168.1.0/24'
	option keyexchange 'ikev1'

config connection 'rtr_b'
	option mode 'add'
	list local_subnet '10.2.0.0/24'
	list remote_subnet '192.168.1.0/24'
	option keyexchange 'ikev1'
"""


def test_ikev1_site_to_site_with_two_remote_subnets(sides):
    rtr, peer = sides
    rtr.write("/etc/config/ipsec", ROUTER_V1, 0o600)
    peer.write("/etc/config/ipsec", PEER_V1, 0o600)
    peer.run("/usr/sbin/ip addr add 10.2.0.1/24 dev lo", check=True)
    for s in (peer, rtr):
        assert s.run("/etc/init.d/ipsec start").returncode == 0
    # The block carries the first subnet, the extra conn the second one.
    assert rig.wait_for(lambda: rtr.run("ipsec status").stdout.count("INSTALLED") == 2, timeout=20), \
        rtr.run("ipsec statusall").stdout
    status = rtr.run("ipsec status").stdout
    assert "site-site_c{" in status and "192.168.1.0/24 === 10.1.0.0/24" in status
    assert "site_c_1{" in status and "192.168.1.0/24 === 10.2.0.0/24" in status
    for dst in ("10.1.0.1", "10.2.0.1"):
        r = rtr.run(f"ping -c 1 -W 2 -I 192.168.1.1 {dst}")
        assert r.returncode == 0, r.stdout + r.stderr
    assert rtr.run("/etc/init.d/ipsec stop").returncode == 0
    assert rig.wait_for(lambda: rtr.run("ipsec status").returncode != 0, timeout=15)
    assert rig.wait_for(lambda: "INSTALLED" not in peer.run("ipsec status").stdout, timeout=15)


def test_key_the_quotes_cannot_carry_still_authenticates(sides):
    """Both sides write such a key in hex; the daemons agree on its bytes."""
    rtr, peer = sides
    key = 'q"uote\\ \u00fc #1'
    peer.run("/usr/sbin/ip addr add 10.2.0.1/24 dev lo", check=True)
    for s, pkg, sec in ((rtr, ROUTER_V1, "site"), (peer, PEER_V1, "rtr")):
        s.write("/etc/config/ipsec", pkg, 0o600)
        s.run('uci set "ipsec.$1.pre_shared_key=$2" && uci commit ipsec', sec, key, check=True)
    for s in (peer, rtr):
        assert s.run("/etc/init.d/ipsec start").returncode == 0
    assert rtr.read("/var/ipsec/ipsec.secrets").endswith(" 10.99.0.2 : PSK 0x" + key.encode().hex() + "\n")
    assert rig.wait_for(lambda: rtr.run("ipsec status").stdout.count("INSTALLED") == 2, timeout=20), \
        rtr.run("ipsec statusall").stdout
    assert rtr.run("/etc/init.d/ipsec stop").returncode == 0
