"""The package's shell scripts and the stand-ins they call pass shellcheck as
POSIX sh (busybox's ash runs them on the router; `local` is the one extension
they use)."""

import os
import subprocess

import pytest

from fwtest import rig

SCRIPTS = [
    "ipsec/files/etc/init.d/ipsec",
    "ipsec/files/lib/functions/ipsec_generator.sh",
    "ipsec/files/lib/functions/value_checks.sh",
    "ipsec/files/etc/init.d/ipsec-status",
    "ipsec/files/etc/uci-defaults/ipsec-status",
    "ipsec/files/etc/hotplug.d/ipsec/02-gre-over-ipsec",
    "ipsec/files/etc/hotplug.d/ipsec/03-dns-update",
    "ipsec/files/etc/hotplug.d/ipsec/04-snat-for-default-route",
    "platform/netifd/files/lib/functions/network.sh",
    "platform/netifd/files/sbin/ifup",
    "platform/netifd/files/sbin/ifdown",
    "platform/strongswan/files/usr/lib/ipsec/_updown",
    "platform/strongswan/files/etc/hotplug.d/ipsec/01-user",
    "platform/dnsmasq/files/etc/init.d/dnsmasq",
]


@pytest.mark.parametrize("script", SCRIPTS)
def test_shellcheck(script):
    r = subprocess.run(["shellcheck", "-s", "sh", "-e", "SC3043,SC1091,SC2034", os.path.join(rig.TOP, script)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout
