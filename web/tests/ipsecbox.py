"""The sandboxed router root of the IPsec pages' tests: the theme's files
with a network, firewall and ipsec package of the tests' own, and the real
status service on the real bus with a stand-in of the IKE daemon's command."""

import os
import shutil
import subprocess
import time

import themebox
from fwtest import BIN, websandbox

NETWORK = websandbox.NETWORK_CONF + """
config interface 'gre1'
	option proto 'gre'
	option peeraddr '198.51.100.7'

config interface 'gre2'
	option proto 'gre'
	option peeraddr '198.51.100.8'
"""

FIREWALL = """config defaults
	option input 'ACCEPT'

config rule
	option name 'Allow-Ping'
	option src 'wan'
	option proto 'icmp'
	option target 'ACCEPT'
"""

# A proposal left behind under the name a new instance "peer" would take.
IPSEC = """config ipsec
	option rtinstall_enabled '1'

config proposal 'peer_ph1'
	option encryption_algorithm '3des'
"""

STUB = """#!/bin/sh
# Stand-in of the IKE daemon's command for the status service.
exec cat "/stub/$1.out"
"""


class Box(themebox.ThemeBox):
    def __init__(self):
        super().__init__(bus=True, extra={
            "/etc/config/network": NETWORK,
            "/etc/config/firewall": FIREWALL,
            "/etc/config/ipsec": (IPSEC, 0o600),
            "/stub/ipsec": (STUB, 0o755),
            "/stub/status.out": "Security Associations (1 up, 0 connecting):\n  site1_c[1]: <ESTABLISHED> & up\n",
            "/stub/statusall.out": "Status of IKE charon daemon (<5.9.8>):\n  uptime: 5 minutes & up\n",
            "/usr/bin/ipsec-status": ("", 0o755),
        })
        shutil.copy(os.path.join(BIN, "ipsec-status"), self.stage + "/usr/bin/ipsec-status")
        self.status = None

    def start_status(self):
        self.status = subprocess.Popen(["nsenter", "-t", str(self.proc.pid), "-m", "chroot", self.root, "sh", "-c",
                                        "PATH=/stub:$PATH exec /usr/bin/ipsec-status"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if self.run("ubus list ipsec-status").returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("ipsec-status did not register")

    def stop_status(self):
        if self.status:
            self.status.terminate()
            self.status.wait(timeout=5)
            self.status = None

    def stop(self):
        self.stop_status()
        super().stop()
