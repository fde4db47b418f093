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

from fwtest import rig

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


def filter_rules(side):
    """The filter table's rules, which the firewall script of a conn with
    leftfirewall=yes adds while its tunnel is up."""
    out = side.run("iptables -S", check=True).stdout
    return [ln for ln in out.splitlines() if ln.startswith("-A ")]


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

    # The up event's actions: the peer's DNS servers and the SNAT rule; the
    # firewall script lets the tunnel's traffic through.
    assert rig.wait_for(lambda: nat_rules(rtr) == [RULE], timeout=10), nat_rules(rtr)
    assert filter_rules(rtr) == [
        "-A FORWARD -s 10.77.0.1/32 -m policy --dir out --pol ipsec -j ACCEPT",
        "-A FORWARD -d 10.77.0.1/32 -m policy --dir in --pol ipsec -j ACCEPT"]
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
    assert filter_rules(rtr) == []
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
        # The same text as the command's, but for an age that may have ticked.
        def ageless(text):
            return re.sub(r"ESTABLISHED \d+ seconds? ago", "ESTABLISHED", text)
        assert ageless(msg) == ageless(rtr.run("ipsec status").stdout)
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


# Distinguished names with blanks and commas, the usual identities with
# certificates; each side names itself and its peer by them.
ROUTER_DN = "C=DE, O=Acme Router, CN=rtr gw"
PEER_DN = "C=DE, O=Acme Peer, OU=Site 9, CN=peer gw"


def make_certificates(tmp):
    """A test CA and a key and certificate for each side, made with openssl
    in the test's folder; returns {name: PEM text}."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=tmp, check=True, capture_output=True)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Tunnel Test CA")
    for who, dn in (("rtr", ROUTER_DN), ("peer", PEER_DN)):
        subj = "/" + "/".join(part.strip() for part in dn.split(","))
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{who}.key", "-out", f"{who}.csr", "-subj", subj)
        run("x509", "-req", "-in", f"{who}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-out", f"{who}.pem")
    out = {}
    for name in ("ca.pem", "rtr.key", "rtr.pem", "peer.key", "peer.pem"):
        with open(os.path.join(tmp, name)) as f:
            out[name] = f.read()
    return out


def x509_instance(name, gateway, own, other, local_dn, remote_dn):
    up = "/etc/luci-uploads/cbid.ipsec." + name
    return f"""
config remote '{name}'
	option enabled '1'
	{gateway}
	option authentication_method 'x509'
	option key '{up}.key'
	option leftcert '{up}.leftcert'
	option rightcert '{up}.rightcert'
	option cacert '{up}.cacert'
	option local_identifier '{local_dn}'
	option remote_identifier '{remote_dn}'
	list tunnel '{name}_c'
""", {f"{up}.key": own + ".key", f"{up}.leftcert": own + ".pem", f"{up}.rightcert": other + ".pem",
      f"{up}.cacert": "ca.pem"}


ROUTER_X509_CONNS = """
config connection 'hq_c'
	option local_sourceip '%config'
	list remote_subnet '10.1.0.0/24'
	option local_firewall 'no'
	option keyexchange 'ikev2'
"""

PEER_X509_CONNS = """
config connection 'rtr_c'
	option mode 'add'
	list local_subnet '10.1.0.0/24'
	option remote_sourceip '10.77.0.0/24'
	list rightdns '10.1.0.53'
	option keyexchange 'ikev2'
"""

# The operator's own event script, run first by the event dispatch.
IPSEC_USER = 'echo "$PLUTO_VERB $PLUTO_CONNECTION" >> /tmp/tunnel-events\n'


def test_certificate_tunnel_with_dn_identities_and_no_local_firewall(sides):
    """Certificates whose subjects are DNs with blanks and commas
    authenticate both sides. With "Local firewall" cleared the tunnel events
    still reach the event actions (the operator's ipsec.user, the peer's DNS
    server) and no firewall rule is added.

    (GRE over IPsec needs a host SA, which userspace ESP cannot route on
    this machine; its action is run with the same dispatch in test_events.)"""
    rtr, peer = sides
    pems = make_certificates(rtr.tmp)
    for side, name, gateway, own, other, local_dn, remote_dn, conns in (
            (rtr, "hq", "option gateway '10.99.0.2'", "rtr", "peer", ROUTER_DN, PEER_DN, ROUTER_X509_CONNS),
            (peer, "rtr", "", "peer", "rtr", PEER_DN, ROUTER_DN, PEER_X509_CONNS)):
        text, files = x509_instance(name, gateway, own, other, local_dn, remote_dn)
        side.write("/etc/config/ipsec", "config ipsec\n" + text + conns, 0o600)
        for path, pem in files.items():
            side.write(path, pems[pem], 0o600)
    rtr.write("/etc/ipsec.user", IPSEC_USER)
    rules_before = filter_rules(rtr)

    for s in (peer, rtr):
        r = s.run("/etc/init.d/ipsec start")
        assert r.returncode == 0 and r.stderr == "", r.stderr
    conf = rtr.read("/var/ipsec/ipsec.conf")
    assert f'  leftid="{ROUTER_DN}"\n  rightid="{PEER_DN}"\n  leftupdown="/sbin/hotplug-call ipsec"\n' in conf
    assert "leftfirewall=no\n" in conf
    assert rtr.read("/var/ipsec/ipsec.secrets").endswith(
        f'\n"{ROUTER_DN}" "{PEER_DN}" : RSA "/etc/luci-uploads/cbid.ipsec.hq.key"\n')

    assert rig.wait_for(lambda: "INSTALLED" in rtr.run("ipsec status").stdout, timeout=20), \
        rtr.read("/tmp/charon.log")[-4000:]
    status = rtr.run("ipsec statusall").stdout
    assert f"10.99.0.1[{ROUTER_DN}]...10.99.0.2[{PEER_DN}]" in status, status
    assert "hq-hq_c{1}:   10.77.0.1/32 === 10.1.0.0/24" in status, status

    assert rig.wait_for(lambda: "10.1.0.53" in dns_servers(rtr), timeout=10), dns_servers(rtr)
    assert rtr.read("/tmp/tunnel-events") == "up-client hq-hq_c\n"
    assert "updown: Added additional DNS servers: 10.1.0.53 " in rtr.read("/tmp/charon.log")
    assert filter_rules(rtr) == rules_before
    r = rtr.run("ping -c 1 -W 2 -I 10.77.0.1 10.1.0.1")
    assert r.returncode == 0, r.stdout + r.stderr

    assert rtr.run("/etc/init.d/ipsec stop").returncode == 0
    assert rig.wait_for(lambda: rtr.run("ipsec status").returncode != 0, timeout=15)
    assert dns_servers(rtr) == ["192.0.2.53"]
    assert rtr.read("/tmp/tunnel-events") == "up-client hq-hq_c\ndown-client hq-hq_c\n"
    assert filter_rules(rtr) == rules_before


# Each instance but the last holds one of the forms that used to break the
# whole file, or its secrets; the last, `site`, is a real tunnel to the peer
# with DN identities as its secrets selectors, and comes after the instances
# whose secrets lines used to end the daemon's reading.
def hostile_instance(name, options, conn_options=""):
    return f"""
config remote '{name}'
	option enabled '1'
	option gateway '192.0.2.7'
	option authentication_method 'psk'
	option pre_shared_key 'k-{name}'
{options}
	list tunnel '{name}_c'

config connection '{name}_c'
	option mode 'add'
	list remote_subnet '10.50.0.0/24'
	option keyexchange 'ikev2'
{conn_options}
"""


HOSTILE_PACKAGE = "config ipsec\n" + "".join([
    hostile_instance("colon", "\toption local_identifier ':'"),
    hostile_instance("incl", "\toption local_identifier 'include'"),
    hostile_instance("dn1", "\toption remote_identifier 'CN=gw.example'"),
    hostile_instance("dn2", "\toption local_identifier 'O=Acme'\n\toption remote_identifier 'C=DE, O=Acme, CN=gw'"),
    hostile_instance("custom", "", "\tlist custom 'reqid=1=2'"),
    hostile_instance("paths", "\toption authentication_method 'x509'\n\toption key '/etc/luci-uploads/k=1.pem'\n"
                     "\toption leftcert '/etc/luci-uploads/c=1.pem'"),
    hostile_instance("site9", "\toption gateway 'vpn_site9.test'"),
    hostile_instance("quote", "\toption remote_identifier 'peer\"gw'"),
    # its local identifier, with a line end, is set by the test
    hostile_instance("ctrl", ""),
]) + """
config remote 'site'
	option enabled '1'
	option gateway '10.99.0.2'
	option authentication_method 'psk'
	option pre_shared_key 'site key'
	option local_identifier 'O=Acme Router, CN=site gw'
	option remote_identifier 'O=Acme Peer, CN=peer gw'
	list tunnel 'site_c'

config connection 'site_c'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.1.0.0/24'
	option keyexchange 'ikev2'
"""

HOSTILE_PEER = """
config ipsec

config remote 'rtr'
	option enabled '1'
	option authentication_method 'psk'
	option pre_shared_key 'site key'
	option local_identifier 'O=Acme Peer, CN=peer gw'
	option remote_identifier 'O=Acme Router, CN=site gw'
	list tunnel 'rtr_c'

config connection 'rtr_c'
	option mode 'add'
	list local_subnet '10.1.0.0/24'
	list remote_subnet '192.168.1.0/24'
	option keyexchange 'ikev2'
"""


def test_bad_values_cost_only_their_instances(sides):
    rtr, peer = sides
    rtr.spawn("exec /sbin/syslogd -n -C64")
    assert rig.wait_for(lambda: rtr.exists("/dev/log"))
    rtr.write("/etc/config/ipsec", HOSTILE_PACKAGE, 0o600)
    rtr.run('uci set "ipsec.ctrl.local_identifier=$1" && uci commit ipsec', "me\n  leftupdown=/sbin/reboot",
            check=True)
    peer.write("/etc/config/ipsec", HOSTILE_PEER, 0o600)
    for s in (peer, rtr):
        assert s.run("/etc/init.d/ipsec start").returncode == 0

    assert rig.wait_for(lambda: "site-site_c{1}:  INSTALLED" in rtr.run("ipsec status").stdout, timeout=20), \
        rtr.read("/tmp/charon.log")[-4000:]
    r = rtr.run("ping -c 1 -W 2 -I 192.168.1.1 10.1.0.1")
    assert r.returncode == 0, r.stdout + r.stderr

    # The forms that can be written are loaded; each one that cannot is
    # named in the system log, by the generator or by the starter.
    status = rtr.run("ipsec statusall").stdout
    for conn in ("colon-colon_c", "incl-incl_c", "dn1-dn1_c", "dn2-dn2_c", "paths-paths_c", "site9-site9_c"):
        assert f"\n{conn:>12}:  %any..." in status, (conn, status)
    assert "custom-custom_c" not in status and "quote" not in status and "ctrl" not in status
    charon_log = rtr.read("/tmp/charon.log")
    for selectors in ('":" 192.0.2.7', '"include" 192.0.2.7', '"O=Acme Router, CN=site gw" "O=Acme Peer, CN=peer gw"'):
        assert "loaded IKE secret for " + selectors + "\n" in charon_log, selectors
    log = rtr.run("/sbin/logread", check=True).stdout
    assert "ipsec: WARNING: instance quote skipped: remote_identifier of quote holds a value of the wrong form" in log
    assert "ipsec: WARNING: instance ctrl skipped: local_identifier of ctrl holds a value of the wrong form" in log
    assert "ipsec_starter" in log and "# ignored conn 'custom-custom_c' due to 1 parsing error" in log, log
    assert "fatal errors" not in log and "syntax error" not in log
    assert rtr.run("/etc/init.d/ipsec stop").returncode == 0
