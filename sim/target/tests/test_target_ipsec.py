"""An IPsec tunnel with the kernel's own ESP between two emulated routers
(two run-target instances whose second Ethernet devices share one QEMU
socket network), each configured by the generator from its `ipsec` package:
the IKE daemons agree on a transport SA for GRE, the tunnel event action
brings the bound GRE interface up, and GRE traffic crosses the ESP SA."""
import os
import socket
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from targetrun import Target  # noqa: E402

PSK = "emulated tunnel key"

# One instance on each side: a PSK peer and a GRE transport connection
# bound to the interface gre0; a starts the exchange, b waits for it.
INSTANCE = """
config ipsec

config remote 'peer'
	option enabled '1'
%(gateway)s	option authentication_method 'psk'
	option pre_shared_key '%(psk)s'
	option local_identifier '%(me)s.example.net'
	option remote_identifier '%(other)s.example.net'
	option crypto_proposal 'ph1'
	list transport 'peer_gre'

config connection 'peer_gre'
	option mode '%(mode)s'
	option leftprotoport '47'
	option rightprotoport '47'
	option bind_to 'gre0'
	option keyexchange 'ikev2'
	option crypto_proposal 'ph2'

config proposal 'ph1'
	option encryption_algorithm 'aes128'
	option hash_algorithm 'sha256'
	option dh_group 'modp2048'

config proposal 'ph2'
	option encryption_algorithm 'aes128'
	option hash_algorithm 'sha256'
	option dh_group 'no_pfs'
"""

SIDES = {
    # name: (WAN address, GRE address, peer's WAN address, config of the instance)
    "a": ("192.168.58.1", "10.58.0.1", "192.168.58.2",
          INSTANCE % {"gateway": "\toption gateway '192.168.58.2'\n", "psk": PSK, "me": "a", "other": "b",
                      "mode": "start"}),
    "b": ("192.168.58.2", "10.58.0.2", "192.168.58.1",
          INSTANCE % {"gateway": "", "psk": PSK, "me": "b", "other": "a", "mode": "add"}),
}

NETWORK = """
config interface 'gre0'
	option proto 'gre'
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.fixture(scope="module")
def routers():
    port = free_port()
    a = Target("a-" + os.urandom(4).hex(), extra=["--wan", "192.168.58.1/24", "--wan-listen", "127.0.0.1:%d" % port])
    started = []
    try:
        started.append(a)
        a.wait_info()
        b = Target("b-" + os.urandom(4).hex(),
                   extra=["--wan", "192.168.58.2/24", "--wan-connect", "127.0.0.1:%d" % port])
        started.append(b)
        b.wait_info()
        for t in started:
            t.wait_boot()
        yield {"a": a, "b": b}
    finally:
        for t in started:
            t.remove()


def wait_for(fn, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if fn():
            return True
        time.sleep(1)
    return False


def test_gre_over_ipsec_with_the_kernels_esp(routers):
    # the routers share one Ethernet
    routers["a"].sh("ping -c 1 -W 5 192.168.58.2")
    for name, t in routers.items():
        wan, gre, peer, ipsec = SIDES[name]
        # The GRE device as the network daemon makes it for a "gre" interface:
        # there, down until the interface is brought up.
        t.sh("ip tunnel add gre4-gre0 mode gre local %s remote %s ttl 64 && ip addr add %s/30 dev gre4-gre0"
             % (wan, peer, gre))
        t.sh("cat >> /etc/config/network <<'EOF'\n%s\nEOF\n"
             "cat > /etc/config/ipsec <<'EOF'\n%s\nEOF\nchmod 600 /etc/config/ipsec" % (NETWORK, ipsec))
    # the responder first, then the side that starts the exchange
    routers["b"].sh("/etc/init.d/ipsec restart")
    routers["a"].sh("/etc/init.d/ipsec restart")

    def up(t):
        return "UP" in t.sh("ip -o link show dev gre4-gre0 | sed -n 's/.*<\\([^>]*\\)>.*/\\1/p'", check=False)
    def logs():
        return "\n".join("%s:\n%s" % (n, t.sh("logread | grep ' ipsec: ' | tail -25",
                                               check=False)) for n, t in routers.items())
    for name in ("a", "b"):
        assert wait_for(lambda: up(routers[name]), 90), name + ": GRE not up\n" + logs()
    status = routers["a"].sh("ipsec statusall")
    assert "ESTABLISHED" in status and "INSTALLED, TRANSPORT" in status, status
    # GRE traffic, carried by the kernel's ESP: the SA holds the esp4 module
    out = routers["a"].sh("ping -c 3 -W 3 10.58.0.2")
    assert " 0% packet loss" in out, out
    for t in routers.values():
        esp = t.sh("grep '^esp4 ' /proc/modules").split()
        assert int(esp[2]) >= 2, esp  # one SA each way
    counted = routers["b"].sh("ipsec statusall")
    m = [line for line in counted.splitlines() if "bytes_i" in line]
    assert m and " 0 bytes_i" not in m[0], counted
