"""Tunnel event actions of /etc/hotplug.d/ipsec, run the way the IKE daemon
runs them for a conn without the firewall script: `hotplug-call ipsec` with
the event's PLUTO_* environment. Real iptables on the side's own nat table,
the real configuration store and the DNS forwarder's start script."""

import pytest

from fwtest import rig

NETWORK = """
config interface 'lan'
	option ifname 'lan0'
	option proto 'static'

config interface 'gretun'
	option ifname 'gre0dev'
	option proto 'static'
"""

IPSEC = """
config ipsec

config connection 'gre_c'
	option leftprotoport '47'
	option bind_to 'gretun'

config connection 'nobind_c'
	option leftprotoport '47'
	option bind_to '-'

config connection 'dr_c'
	option defaultroute '1'

config connection 'nodr_c'
	option defaultroute '0'
"""

DHCP = """
config dnsmasq
	option domain 'lan'
	list server '8.8.8.8'

config dnsmasq 'second'
	list server '10.1.0.53'
	list server '9.9.9.9'

config dhcp 'lan'
	option interface 'lan'
"""

SETUP = r"""
set -e
/usr/sbin/ip link add name lan0 type veth peer name lan0p
/usr/sbin/ip addr add 192.168.1.1/24 dev lan0
/usr/sbin/ip link set lan0 up
/usr/sbin/ip link add name gre0dev type veth peer name gre0p
iptables -t nat -N postrouting_wan_rule
iptables -t nat -A POSTROUTING -j postrouting_wan_rule
"""

RULE = ('-A postrouting_wan_rule -s 192.168.1.0/24 -m comment --comment "Added by Strongswan hotplug" '
        '-j SNAT --to-source 10.77.0.1')


@pytest.fixture
def side():
    with rig.Side() as s:
        s.write("/etc/config/network", NETWORK)
        s.write("/etc/config/ipsec", IPSEC, 0o600)
        s.write("/etc/config/dhcp", DHCP)
        s.run(SETUP, check=True)
        yield s


def event(side, **pluto):
    env = {f"PLUTO_{k}": v for k, v in pluto.items()}
    return side.run("exec /sbin/hotplug-call ipsec", env=env)


def link_up(side, dev):
    return "UP" in side.run(f"/usr/sbin/ip -o link show dev {dev}").stdout.split(">")[0]


def nat_rules(side):
    r = side.run("iptables -t nat -S postrouting_wan_rule", check=True)
    return [ln for ln in r.stdout.splitlines() if ln.startswith("-A ")]


def servers(side):
    r = side.run("uci show dhcp | grep '\\.server='", check=False)
    return r.stdout


def test_gre_interface_follows_the_host_sa(side):
    base = dict(MY_PROTOCOL="47", CONNECTION="hq-gre_c")
    assert not link_up(side, "gre0dev")
    r = event(side, VERB="up-host", **base)
    assert r.returncode == 0 and r.stdout == "", r.stderr
    assert link_up(side, "gre0dev")
    # Client events and other protocols leave it alone.
    event(side, VERB="down-client", **base)
    event(side, VERB="down-host", MY_PROTOCOL="0", CONNECTION="hq-gre_c")
    assert link_up(side, "gre0dev")
    event(side, VERB="down-host", **base)
    assert not link_up(side, "gre0dev")
    # The network functions report it down too.
    r = side.run('. /lib/functions/network.sh; network_get_device d gretun; echo "[$d]"')
    assert r.stdout == "[]\n"
    event(side, VERB="up-host", **base)
    r = side.run('. /lib/functions/network.sh; network_get_device d gretun; echo "[$d]"')
    assert r.stdout == "[gre0dev]\n"


@pytest.mark.parametrize("conn", ["hq-nobind_c", "hq-nosuch_c", "x-$(touch /tmp/p)", "hq-gre_c;reboot"])
def test_gre_without_binding_names_no_interface(side, conn):
    r = event(side, VERB="up-host", MY_PROTOCOL="47", CONNECTION=conn)
    assert r.returncode == 0
    assert not link_up(side, "gre0dev")
    assert not side.exists("/tmp/p")


def test_dns_servers_added_once_and_removed(side):
    r = event(side, VERB="up-client", DNS4_1="10.1.0.60", DNS4_2="10.1.0.61", CONNECTION="rtr-dr_c")
    assert r.stdout == "Added additional DNS servers: 10.1.0.60 10.1.0.61\n", r.stderr
    assert servers(side) == ("dhcp.@dnsmasq[0].server='8.8.8.8' '10.1.0.60' '10.1.0.61'\n"
                             "dhcp.second.server='10.1.0.53' '9.9.9.9'\n")
    # Listed already (the second one in another section): nothing to do.
    before = side.read("/etc/config/dhcp")
    r = event(side, VERB="up-client", DNS4_1="10.1.0.60", CONNECTION="rtr-dr_c")
    assert r.stdout == ""
    r = event(side, VERB="up-client", DNS4_1="10.1.0.53", CONNECTION="rtr-dr_c")
    assert r.stdout == ""
    assert side.read("/etc/config/dhcp") == before

    r = event(side, VERB="down-client", DNS4_1="10.1.0.60", DNS4_2="10.1.0.61", CONNECTION="rtr-dr_c")
    assert r.stdout == "Removed additional DNS servers: 10.1.0.60 10.1.0.61\n"
    assert servers(side) == ("dhcp.@dnsmasq[0].server='8.8.8.8'\n"
                             "dhcp.second.server='10.1.0.53' '9.9.9.9'\n")


def test_dns_one_server_and_removal_from_every_section(side):
    r = event(side, VERB="up-client", DNS4_1="10.1.0.70", CONNECTION="rtr-dr_c")
    # The message ends with the server and a blank.
    assert r.stdout == "Added additional DNS servers: 10.1.0.70 \n"
    side.run("uci add_list dhcp.second.server=10.1.0.70 && uci commit dhcp", check=True)
    r = event(side, VERB="down-client", DNS4_1="10.1.0.70", CONNECTION="rtr-dr_c")
    assert r.stdout == ("Removed additional DNS servers: 10.1.0.70 \n"
                        "Removed additional DNS servers: 10.1.0.70 \n")
    assert "10.1.0.70" not in servers(side)
    assert "10.1.0.53" in servers(side)


@pytest.mark.parametrize("pluto", [
    dict(VERB="up-client"),
    dict(VERB="up-client", DNS4_1=""),
    dict(VERB="up-host", DNS4_1="10.1.0.80"),
    dict(VERB="up-client-v6", DNS4_1="10.1.0.80"),
    dict(VERB="up-client", DNS4_1="10.1.0.80\nlist server 'x'"),
])
def test_dns_other_events_do_nothing(side, pluto):
    before = side.read("/etc/config/dhcp")
    r = event(side, CONNECTION="rtr-dr_c", **pluto)
    assert r.stdout == ""
    assert side.read("/etc/config/dhcp") == before


def test_snat_rule_for_default_route_tunnel(side):
    ev = dict(PEER_CLIENT="0.0.0.0/0", MY_SOURCEIP4_1="10.77.0.1", CONNECTION="rtr-dr_c")
    r = event(side, VERB="up-client", **ev)
    assert r.stdout == "Added firewall SNAT rule: from 192.168.1.1/24 to 10.77.0.1\n", r.stderr
    assert nat_rules(side) == [RULE]
    # Inserted at the head of the chain.
    side.run("iptables -t nat -A postrouting_wan_rule -j ACCEPT", check=True)
    event(side, VERB="down-client", **ev)
    event(side, VERB="up-client", **ev)
    assert nat_rules(side)[0] == RULE
    r = event(side, VERB="down-client", **ev)
    assert r.stdout == "Removed firewall SNAT rule: from 192.168.1.1/24 to 10.77.0.1\n"
    assert nat_rules(side) == ["-A postrouting_wan_rule -j ACCEPT"]


def test_snat_failures_are_reported_as_failures(side):
    ev = dict(PEER_CLIENT="0.0.0.0/0", MY_SOURCEIP4_1="10.77.0.1")
    # Not a default-route connection: no rule at up, and the removal at down
    # fails in iptables.
    r = event(side, VERB="up-client", CONNECTION="rtr-nodr_c", **ev)
    assert r.stdout == ""
    r = event(side, VERB="down-client", CONNECTION="rtr-nodr_c", **ev)
    assert r.stdout == "Failed to remove firewall SNAT rule: from 192.168.1.1/24 to 10.77.0.1\n"
    assert r.stderr
    # Without the firewall's chain the insertion fails.
    side.run("iptables -t nat -F POSTROUTING && iptables -t nat -X postrouting_wan_rule", check=True)
    r = event(side, VERB="up-client", CONNECTION="rtr-dr_c", **ev)
    assert r.stdout == "Failed to add firewall SNAT rule: from 192.168.1.1/24 to 10.77.0.1\n"
    # No virtual address: iptables is not even asked.
    side.run("iptables -t nat -N postrouting_wan_rule", check=True)
    r = event(side, VERB="up-client", CONNECTION="rtr-dr_c", PEER_CLIENT="0.0.0.0/0", MY_SOURCEIP4_1="")
    assert r.stdout == "Failed to add firewall SNAT rule: from 192.168.1.1/24 to \n"
    assert nat_rules(side) == []


@pytest.mark.parametrize("pluto", [
    dict(VERB="up-client", PEER_CLIENT="10.1.0.0/24", CONNECTION="rtr-dr_c"),
    dict(VERB="up-host", PEER_CLIENT="0.0.0.0/0", CONNECTION="rtr-dr_c"),
    dict(VERB="up-client", PEER_CLIENT="0.0.0.0/0", CONNECTION="dr_c_1"),
])
def test_snat_other_events_do_nothing(side, pluto):
    r = event(side, MY_SOURCEIP4_1="10.77.0.1", **pluto)
    assert r.stdout == ""
    assert nat_rules(side) == []



def test_dns_change_reloads_the_forwarder(side):
    event(side, VERB="up-client", DNS4_1="10.1.0.60", DNS4_2="10.1.0.61", CONNECTION="rtr-dr_c")
    conf = side.read("/var/etc/dnsmasq.conf")
    assert conf == ("# generated by /etc/init.d/dnsmasq\nserver=8.8.8.8\nserver=10.1.0.60\n"
                    "server=10.1.0.61\nserver=10.1.0.53\nserver=9.9.9.9\n")
    event(side, VERB="down-client", DNS4_1="10.1.0.60", DNS4_2="10.1.0.61", CONNECTION="rtr-dr_c")
    assert "10.1.0.60" not in side.read("/var/etc/dnsmasq.conf")


def test_operator_script_runs_first_and_a_failing_action_stops_no_other(side):
    # The operator's file ends its own handler only; the product's run after it.
    side.write("/etc/ipsec.user", 'echo "user $PLUTO_VERB"\nexit 3\n')
    r = event(side, VERB="up-client", DNS4_1="10.1.0.90", PEER_CLIENT="0.0.0.0/0", MY_SOURCEIP4_1="10.77.0.1",
              CONNECTION="rtr-dr_c")
    assert r.stdout == ("user up-client\n"
                        "Added additional DNS servers: 10.1.0.90 \n"
                        "Added firewall SNAT rule: from 192.168.1.1/24 to 10.77.0.1\n"), r.stderr
