"""The status service ipsec-status on the system bus: replies with the text
of Debian's real `ipsec status` / `ipsec statusall`, and, through a stand-in
command first in its PATH, the exact buffer edges."""

import json
import os
import re
import subprocess
import time

import pytest

from fwtest import rig

STATUS_MAX = 4023
STATUSALL_MAX = 4095

CONNS = 40
PACKAGE = "config ipsec\n" + "".join(f"""
config remote 'peer{i}'
	option enabled '1'
	option gateway '198.51.100.{i + 1}'
	option authentication_method 'psk'
	option pre_shared_key 'key{i}'
	list tunnel 'peer{i}_c'

config connection 'peer{i}_c'
	option mode 'route'
	list local_subnet '192.168.1.0/24'
	list remote_subnet '10.{i}.0.0/24'
	option keyexchange 'ikev2'
""" for i in range(CONNS))

STUB = """#!/bin/sh
# Stand-in status command: prints the file of its method.
exec cat "/stub/$1.out"
"""


class Service:
    """ubusd and ipsec-status in a side."""

    def __init__(self, side, env=None):
        self.side = side
        self.err = open(os.path.join(side.tmp, "ipsec-status.err"), "w+")
        self.ubusd = side.spawn("exec /sbin/ubusd")
        assert rig.wait_for(lambda: side.exists("/run/ubus.sock"))
        self.daemon = side.spawn("exec /usr/bin/ipsec-status", env=env, stderr=self.err)
        assert rig.wait_for(lambda: side.run("ubus list ipsec-status").returncode == 0), self.stderr()

    def call(self, method, args=None):
        argv = "ubus call ipsec-status " + method + (" '" + json.dumps(args) + "'" if args else "")
        r = self.side.run(argv)
        return r.returncode, (json.loads(r.stdout) if r.stdout.strip() else None)

    def stderr(self):
        self.err.seek(0)
        return self.err.read()

    def close(self):
        for p in (self.daemon, self.ubusd):
            if p.poll() is None:
                p.terminate()
            p.wait(timeout=5)
        self.err.close()


@pytest.fixture
def side():
    with rig.Side() as s:
        yield s


def message(svc, method, args=None):
    rc, reply = svc.call(method, args)
    assert rc == 0 and set(reply) == {"message"}, (rc, reply, svc.stderr())
    return reply["message"]


def test_replies_while_the_daemon_is_down(side):
    svc = Service(side)
    try:
        assert message(svc, "status") == ""
        assert message(svc, "statusall") == ""
        # Arguments are ignored.
        assert message(svc, "status", {"name": "x", "n": 3}) == ""
        assert svc.daemon.poll() is None
    finally:
        svc.close()


def masked(text):
    # The only lines that change from one run of the command to the next.
    return re.sub(r"(uptime|malloc|worker threads): [^\n]*", r"\1: -", text)


def test_replies_hold_the_real_commands_text(side):
    side.write("/etc/config/ipsec", PACKAGE, 0o600)
    side.run("/usr/sbin/ip link add name lan0 type veth peer name lan0p && "
             "/usr/sbin/ip addr add 192.168.1.1/24 dev lan0 && /usr/sbin/ip link set lan0 up", check=True)
    r = side.run('. /etc/init.d/ipsec; prepare_env')
    assert r.returncode == 0 and r.stderr == "", r.stderr
    starter = side.spawn("exec /usr/lib/ipsec/starter --daemon charon --nofork")
    svc = Service(side)
    try:
        assert rig.wait_for(lambda: side.run("ipsec status").stdout.count("ROUTED") >= CONNS, timeout=15)
        for method, limit in (("status", STATUS_MAX), ("statusall", STATUSALL_MAX)):
            for _ in range(3):
                got = message(svc, method)
                direct = side.run("ipsec " + method).stdout
                # Retried when the uptime line grew by a digit in between.
                if masked(got) == masked(direct[:limit]):
                    break
            assert len(direct) > limit, (method, len(direct))
            # Cut exactly at the buffer's end, lines whole up to there.
            assert len(got) == limit
            assert masked(got) == masked(direct[:limit])
        # A line longer than one 127-character read arrives whole.
        plugins = next(ln for ln in got.splitlines() if "loaded plugins:" in ln)
        assert len(plugins) > 127
        assert plugins in direct
    finally:
        svc.close()
        starter.terminate()
        starter.wait(timeout=10)


EDGES = [
    # (bytes the command prints, what the reply holds)
    ("status", "x" * 4022 + "\n", "x" * 4022 + "\n"),
    ("status", "y" * 4023, "y" * 4023),
    ("status", "a" * 300 + "\n" + "b" * 3800, ("a" * 300 + "\n" + "b" * 3800)[:STATUS_MAX]),
    ("statusall", "l" * 200 + "\n" + "s" * 3893 + "\n", "l" * 200 + "\n" + "s" * 3893 + "\n"),
    ("statusall", ("%05d" % 1) * 3000, (("%05d" % 1) * 3000)[:STATUSALL_MAX]),
    ("statusall", "", ""),
    ("statusall", "\u00e4\"\\\t/<>\n" * 10, "\u00e4\"\\\t/<>\n" * 10),
]


def test_buffer_edges(side):
    side.write("/stub/ipsec", STUB, 0o755)
    svc = Service(side, env={"PATH": "/stub:" + rig.PATH})
    try:
        for method, text, want in EDGES:
            side.write(f"/stub/{method}.out", text)
            assert message(svc, method) == want, (method, len(text))
    finally:
        svc.close()


def test_command_that_cannot_start_fails_the_request_only(side):
    svc = Service(side)
    try:
        pid = svc.daemon.pid
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        # No descriptor left for the pipe: popen fails.
        subprocess.run(["prlimit", "--pid", str(pid), f"--nofile={fds}:"], check=True)
        rc, reply = svc.call("status")
        assert rc != 0 and reply is None
        assert svc.daemon.poll() is None
        assert svc.stderr().startswith("popen: ")
        subprocess.run(["prlimit", "--pid", str(pid), "--nofile=1024:"], check=True)
        assert message(svc, "status") == ""
    finally:
        svc.close()


def test_without_bus(side):
    r = side.run("exec /usr/bin/ipsec-status")
    assert r.returncode == 255
    assert r.stderr == "Failed to connect to ubus\n"


def test_second_instance_cannot_register(side):
    svc = Service(side)
    try:
        second = side.spawn("exec /usr/bin/ipsec-status", stderr=subprocess.PIPE)
        time.sleep(0.5)
        assert second.poll() is None
        second.terminate()
        _, err = second.communicate(timeout=5)
        assert err.decode() == "Failed to add object: Invalid argument\n"
        assert second.returncode == 0
    finally:
        svc.close()
