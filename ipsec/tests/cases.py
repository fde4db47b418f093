"""Configurations of the `ipsec` package for the generator tests, with the
network state they run against and the conns the daemon must load."""

# network package of the router: lan on lan0 (two addresses), wan on wan0,
# gre0 a GRE interface, down is an interface whose device is down.
NETWORK = """
config interface 'loopback'
	option ifname 'lo'
	option proto 'static'

config interface 'lan'
	option ifname 'lan0'
	option proto 'static'

config interface 'wan'
	option ifname 'wan0'
	option proto 'dhcp'

config interface 'down'
	option ifname 'down0'
	option proto 'static'

config interface 'nodev'
	option ifname 'nosuch0'
	option proto 'static'
"""

# Devices of the network package above (made in the side before each run).
DEVICES = r"""
/usr/sbin/ip link add name lan0 type veth peer name lan0p
/usr/sbin/ip link add name wan0 type veth peer name wan0p
/usr/sbin/ip link add name down0 type veth peer name down0p
/usr/sbin/ip addr add 192.168.1.1/24 dev lan0
/usr/sbin/ip addr add 10.10.10.1/28 dev lan0
/usr/sbin/ip addr add 198.51.100.7/24 dev wan0
/usr/sbin/ip link set lan0 up
/usr/sbin/ip link set wan0 up
"""

SHIPPED = """
config ipsec
	option rtinstall_enabled '1'
"""

PSK_IKEV1 = """
config ipsec
	option debug '2'

config remote 'office'
	option enabled '1'
	option gateway '203.0.113.5'
	option authentication_method 'psk'
	option pre_shared_key 'Sup3r-secret.key'
	option local_identifier 'router@example.com'
	option remote_identifier 'office.example.com'
	option crypto_proposal 'office_ph1 nosuchproposal empty_ph1'
	list tunnel 'office_c'

config connection 'office_c'
	option mode 'add'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.1.0.0/24'
	list remote_subnet '10.2.0.0/255.255.0.0'
	list remote_subnet '10.3.0.0/16'
	option local_firewall 'yes'
	option keyexchange 'ikev1'
	option dpdaction 'restart'
	option dpddelay '10s'
	option inactivity '300'
	option aggressive 'yes'
	option crypto_proposal 'office_ph2'
	option force_crypto_proposal '1'
	option type 'tunnel'

config proposal 'office_ph1'
	option encryption_algorithm 'aes128'
	option hash_algorithm 'sha1'
	option dh_group 'modp1536'

config proposal 'empty_ph1'
	option hash_algorithm 'sha256'

config proposal 'office_ph2'
	option encryption_algorithm 'aes256'
	option hash_algorithm 'sha256'
	option dh_group 'no_pfs'
"""

PSK_IKEV2 = """
config ipsec

config remote 'road'
	option enabled 'yes'
	option gateway 'any'
	option authentication_method 'psk'
	option pre_shared_key 'plain key with blanks'
	option crypto_proposal 'road_ph1 road_ph1b'
	option force_crypto_proposal 'true'
	list tunnel 'road_c'

config connection 'road_c'
	list local_subnet '192.168.1.0/24'
	list local_subnet '192.168.2.0/24'
	list remote_subnet '10.1.0.0/24'
	list remote_subnet '10.2.0.0/24'
	list remote_subnet '10.3.0.0/255.255.255.0'
	option keyexchange 'ikev2'
	option remote_sourceip '10.77.0.0/24'
	list rightdns '10.1.0.53'
	list rightdns '10.1.0.54'
	option forceencaps 'yes'
	list custom 'rekey=no'
	list custom 'fragmentation=yes'
	option crypto_proposal 'road_ph2'

config proposal 'road_ph1'
	option encryption_algorithm 'aes256'
	option hash_algorithm 'sha256'
	option dh_group 'modp2048'

config proposal 'road_ph1b'
	option encryption_algorithm 'aes128gcm16'
	option hash_algorithm 'prfsha256'
	option dh_group 'ecp256'

config proposal 'road_ph2'
	option encryption_algorithm 'aes128'
	option hash_algorithm 'sha1'
	option dh_group 'modp1536'
"""

X509 = """
config ipsec
	option rtinstall_enabled 'no'

config remote 'hq'
	option enabled '1'
	option gateway '192.0.2.10'
	option authentication_method 'x509'
	option key '/etc/luci-uploads/cbid.ipsec.hq.key'
	option leftcert '/etc/luci-uploads/cbid.ipsec.hq.leftcert'
	option rightcert '/etc/luci-uploads/cbid.ipsec.hq.rightcert'
	option cacert '/etc/luci-uploads/cbid.ipsec.hq.cacert'
	option remote_identifier 'vpn.example.net'
	list tunnel 'hq_c'
	list transport 'hq_gre'

config connection 'hq_c'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.9.0.0/16'
	option keyexchange 'ikev2'
	option ikelifetime '8h'
	option lifetime '2h'
	option margintime '3m'
	option keyingtries '%forever'

config connection 'hq_gre'
	option mode 'route'
	option leftprotoport '47'
	option rightprotoport '47'
	option bind_to 'gre0'
	option keyexchange 'ikev2'

config remote 'nocerts'
	option enabled '1'
	option gateway '192.0.2.99'
	option authentication_method 'x509'
	option pre_shared_key 'both'
	option key '/etc/luci-uploads/cbid.ipsec.nocerts.key'
	list tunnel 'nocerts_c'

config connection 'nocerts_c'
	option mode 'add'
	list remote_subnet '10.99.0.0/24'
	option keyexchange 'ikev2'
"""

PASSTHROUGH = """
config ipsec
	option ignore_routing_tables 'main 100 nosuchtable'
	option interface 'wan nodev down'

config remote 'site'
	option enabled '1'
	option gateway '203.0.113.9'
	option authentication_method 'psk'
	option pre_shared_key 'k'
	list tunnel 'site_c'
	list tunnel 'site_dr'

config connection 'site_c'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.5.0.0/24'
	option keyexchange 'ikev2'
	list passthrough 'lan'
	list passthrough 'wan'
	list passthrough 'down'

config connection 'site_dr'
	option defaultroute '1'
	list remote_subnet '10.6.0.0/24'
	option local_firewall 'no'
	option keyexchange 'ikev2'
	option passthrough 'wan down'
"""

DISABLED = """
config ipsec

config remote 'off'
	option enabled '0'
	option gateway '203.0.113.1'
	option pre_shared_key 'off-key'
	list tunnel 'off_c'

config connection 'off_c'
	list remote_subnet '10.1.0.0/24'

config remote 'noflag'
	option gateway '203.0.113.2'
	option pre_shared_key 'x'
	list tunnel 'off_c'

config remote 'oddauth'
	option enabled 'on'
	option gateway 'vpn.example.org'
	option authentication_method 'xauth'
	list tunnel 'odd_c'
	list tunnel 'missing_c'

config connection 'odd_c'
	list remote_subnet '10.4.0.0/24'
"""

NO_IPSEC_SECTION = """
config remote 'lonely'
	option enabled '1'
	option gateway '203.0.113.4'
	option authentication_method 'psk'
	option pre_shared_key 'k'
	list tunnel 'lonely_c'

config connection 'lonely_c'
	list remote_subnet '10.1.0.0/24'
"""

TWO_IPSEC_SECTIONS = """
config ipsec
	option debug '4'
	option rtinstall_enabled '0'
	option interface 'nodev'

config ipsec 'second'
	option rtinstall_enabled 'maybe'
	option ignore_routing_tables '200'
	option interface 'lan wan'
"""

UPDOWN = """
config ipsec

config remote 'own'
	option enabled '1'
	option gateway '203.0.113.20'
	option authentication_method 'psk'
	option pre_shared_key 'k'
	list tunnel 'own_c'

config connection 'own_c'
	option defaultroute '1'
	option local_updown '/usr/lib/ipsec/_updown'
	option remote_firewall 'yes'
	option remote_updown '/usr/local/sbin/peer-updown'
	option keyexchange 'ikev2'
"""

# name: (package text, conns the daemon must list, connections the
#        generator run must leave the instance decision at (ENABLED WAIT))
CASES = {
    "shipped": (SHIPPED, [], "0 0"),
    "psk_ikev1": (PSK_IKEV1, ["office-office_c", "office_c_1", "office_c_2"], "1 0"),
    "psk_ikev2": (PSK_IKEV2, ["road-road_c"], "1 0"),
    "x509": (X509, ["hq-hq_c", "hq-hq_gre", "nocerts-nocerts_c"], "1 0"),
    "passthrough": (PASSTHROUGH, ["passth_site_dr_0", "passth_site_dr_1", "passth_site_dr_2",
                                  "site-site_c", "passth_site_dr_3", "passth_site_dr_4",
                                  "passth_site_dr_5", "site-site_dr"], "1 0"),
    "disabled": (DISABLED, ["oddauth-odd_c", "oddauth-missing_c"], "1 0"),
    "no_ipsec_section": (NO_IPSEC_SECTION, [], "1 0"),
    "two_ipsec_sections": (TWO_IPSEC_SECTIONS, [], "0 0"),
    "updown": (UPDOWN, ["passth_own_c_0", "passth_own_c_1", "own-own_c"], "1 0"),
}
