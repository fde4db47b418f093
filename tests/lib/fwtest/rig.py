"""Test rig of the IPsec package and the network shell functions: a router
root of its own for each test.

A Side is a private mount, network and IPC namespace whose root is an
overlay of this machine's root (Debian's strongSwan, iptables, dnsmasq,
iproute2, busybox) with a tmpfs on top and a /dev of its own, and the
package's files, the platform stand-ins' files and the build's programs
installed into it. Commands run inside it through nsenter;
nothing written there reaches the host, and everything ends with the
namespace's processes, which are killed by their pids."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from fwtest import BIN, TOP
from fwtest.proc import wait_until

BUSYBOX = shutil.which("busybox") or "/bin/busybox"
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

# What each Side gets on top of the host's root: (source, destination).
TREES = [
    "ipsec/files",
    "platform/uci/files",
    "platform/netifd/files",
    "platform/strongswan/files",
    "platform/dnsmasq/files",
]
FILES = [
    ("platform/init/files/etc/rc.common", "/etc/rc.common"),
    ("platform/init/files/lib/functions/procd.sh", "/lib/functions/procd.sh"),
    ("platform/init/files/sbin/hotplug-call", "/sbin/hotplug-call"),
]
PROGRAMS = [
    ("uci", "/sbin/uci"),
    ("ubus", "/bin/ubus"),
    ("ubusd", "/sbin/ubusd"),
    ("ipsec-status", "/usr/bin/ipsec-status"),
    ("procd", "/sbin/procd"),
]

SETUP = r"""
set -e
r="$1"
mount -t tmpfs tmpfs "$r"
mkdir -p "$r/u" "$r/w" "$r/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$r/u,workdir=$r/w" "$r/root"
R="$r/root"
mount -t proc proc "$R/proc"
mount -t sysfs sysfs "$R/sys"
# A /dev of its own with the host's few device nodes: a system log started
# here makes its /dev/log on it, not on the host's /dev.
mount -t tmpfs -o mode=0755 tmpfs "$R/dev"
mkdir -p "$R/dev/net" "$R/dev/pts" "$R/dev/shm"
for d in null zero full random urandom tty net/tun; do
	touch "$R/dev/$d"
	mount --bind "/dev/$d" "$R/dev/$d"
done
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$R/dev/pts"
ln -s pts/ptmx "$R/dev/ptmx"
ln -s /proc/self/fd "$R/dev/fd"
ln -s /proc/self/fd/0 "$R/dev/stdin"
ln -s /proc/self/fd/1 "$R/dev/stdout"
ln -s /proc/self/fd/2 "$R/dev/stderr"
mount -t tmpfs tmpfs "$R/tmp"
mount -t tmpfs tmpfs "$R/run"
mkdir -p "$R/run/lock" "$R/etc/config"
# A plain /var/ipsec and no host leftovers in the platform files.
rm -rf "$R/var/ipsec"
ip link set lo up
touch "$2"
exec chroot "$R" /bin/sleep 1000000
"""


class Side:
    def __init__(self, name="rtr"):
        self.name = name
        self.tmp = tempfile.mkdtemp(prefix=f"ipsec-{name}-")
        ready = os.path.join(self.tmp, "ready")
        mnt = os.path.join(self.tmp, "mnt")
        os.mkdir(mnt)
        self.proc = subprocess.Popen(
            ["unshare", "-m", "-n", "-i", "--propagation", "private", "--", "/bin/sh", "-c", SETUP, "sh", mnt,
             ready])
        deadline = time.time() + 10
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError(f"side {name} did not come up")
            time.sleep(0.02)
        # The holder has exec'd into chroot + sleep once its root is set.
        while os.readlink(f"/proc/{self.proc.pid}/root") == "/":
            time.sleep(0.01)
        self.pid = self.proc.pid
        self.root = f"/proc/{self.pid}/root"
        self.install()

    # --- files ---------------------------------------------------------------

    def path(self, p):
        return self.root + p

    def write(self, p, text, mode=0o644):
        full = self.path(p)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        os.chmod(full, mode)

    def read(self, p):
        with open(self.path(p)) as f:
            return f.read()

    def exists(self, p):
        return os.path.lexists(self.path(p))

    def install(self):
        for tree in TREES:
            src = os.path.join(TOP, tree)
            for dirpath, _, files in os.walk(src):
                for f in files:
                    s = os.path.join(dirpath, f)
                    self.put(s, "/" + os.path.relpath(s, src))
        for s, d in FILES:
            self.put(os.path.join(TOP, s), d)
        for prog, d in PROGRAMS:
            s = os.path.join(BIN, prog)
            if os.path.exists(s):
                self.put(s, d)
        # Scripts run under busybox's shell, as on the router, and log
        # through its system log.
        os.unlink(self.path("/usr/bin/sh"))
        os.symlink("busybox", self.path("/usr/bin/sh"))
        for applet in ("/usr/bin/logger", "/sbin/logread", "/sbin/syslogd"):
            if os.path.lexists(self.path(applet)):
                os.unlink(self.path(applet))
            os.symlink("/bin/busybox", self.path(applet))
        # The package file holds keys.
        os.chmod(self.path("/etc/config/ipsec"), 0o600)
        # Platform files start empty, as on the router.
        for p in ("/etc/ipsec.conf", "/etc/ipsec.secrets", "/etc/strongswan.conf"):
            self.write(p, "")

    def put(self, src, dest):
        full = self.path(dest)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if os.path.lexists(full):
            os.unlink(full)
        shutil.copy2(src, full)

    # --- commands ------------------------------------------------------------

    def run(self, script, *args, env=None, timeout=60, check=False, shell=BUSYBOX):
        """Runs a shell script inside the side; returns the CompletedProcess."""
        e = {"PATH": PATH, "HOME": "/root"}
        if env:
            e.update(env)
        sh = "/bin/busybox" if shell == BUSYBOX else shell
        argv = ["nsenter", "-t", str(self.pid), "-m", "-n", "-i", "-r", "-w", "--", sh]
        if sh == "/bin/busybox":
            argv.append("sh")
        argv += ["-c", script, "sh", *args]
        r = subprocess.run(argv, env=e, capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise AssertionError(f"{script!r} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
        return r

    def spawn(self, script, *args, env=None, stdout=None, stderr=None):
        e = {"PATH": PATH, "HOME": "/root"}
        if env:
            e.update(env)
        argv = ["nsenter", "-t", str(self.pid), "-m", "-n", "-i", "-r", "-w", "--", "/bin/busybox", "sh", "-c",
                script, "sh", *args]
        return subprocess.Popen(argv, env=e, stdout=stdout or subprocess.DEVNULL,
                                stderr=stderr or subprocess.DEVNULL)

    def pids(self):
        """Pids of the processes in this side's network namespace."""
        mine = os.readlink(f"/proc/{self.pid}/ns/net")
        out = []
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{d}/ns/net") == mine:
                    out.append(int(d))
            except OSError:
                pass
        return out

    def close(self):
        # Daemons first (they may hold the namespace), then the holder.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for p in self.pids():
                if p != self.pid:
                    try:
                        os.kill(p, sig)
                    except ProcessLookupError:
                        pass
            deadline = time.time() + 3
            while len(self.pids()) > 1 and time.time() < deadline:
                time.sleep(0.05)
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_for(pred, timeout=10.0):
    """wait_until with a fast poll: a side's commands are cheap."""
    return wait_until(timeout, pred, step=0.05)
