"""Test side of ledfs: the LED class mounted in a mount namespace of its own.

LedClass starts ledfs inside a new private mount namespace, so the mount is
never seen by the rest of the machine; programs that should see it run in
that namespace through run_inside(), and the test reads the files through
/proc/<pid>/root. Stopped by its process id.
"""

import json
import os
import subprocess
import time

from fwtest import BIN
from fwtest.proc import stop

# Makes the mount point (and, for a path under /sys, a tmpfs above it: sysfs
# takes no new directories) inside the new namespace, then becomes ledfs.
MOUNT_SCRIPT = r'''
set -e
case "$1" in
/sys/*) mount -t tmpfs ledfs-sys "$2"; mkdir -p "$1" ;;
*) mkdir -p "$1" ;;
esac
shift 2
exec "$@"
'''


class LedClass:
    def __init__(self, mount, names, log, triggers=None, tmpfs_at=None):
        self.mount = str(mount)
        self.log = str(log)
        cmd = [os.path.join(BIN, "ledfs"), "--log", self.log]
        if triggers is not None:
            cmd += ["--triggers", ",".join(triggers)]
        cmd += [self.mount] + list(names)
        self.proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", MOUNT_SCRIPT, "sh",
             self.mount, tmpfs_at or "/nonexistent"] + cmd,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        line = self.proc.stdout.readline()
        if line.strip() != b"ready":
            self.stop()
            raise RuntimeError("ledfs did not start: %r %r" % (line, self.proc.stderr.read()))

    def path(self, name, attr=None):
        """The LED's directory (or attribute) as seen from outside the namespace."""
        p = "/proc/%d/root%s/%s" % (self.proc.pid, self.mount, name)
        return p if attr is None else p + "/" + attr

    def read(self, name, attr):
        try:
            with open(self.path(name, attr)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write(self, name, attr, text):
        """Writes as a program would; returns 0 or the errno."""
        try:
            fd = os.open(self.path(name, attr), os.O_WRONLY | os.O_TRUNC)
        except OSError as e:
            return e.errno
        try:
            os.write(fd, text.encode())
            return 0
        except OSError as e:
            return e.errno
        finally:
            os.close(fd)

    def attrs(self, name):
        try:
            return sorted(os.listdir(self.path(name)))
        except FileNotFoundError:
            return None

    def control(self, line):
        with open("/proc/%d/root%s/.control" % (self.proc.pid, self.mount), "w") as f:
            f.write(line + "\n")

    def state(self, name):
        """("none",), ("on",) / ("off",) under none, or ("timer", on, off)."""
        trig = self.read(name, "trigger")
        current = [w for w in trig.split() if w.startswith("[")][0].strip("[]")
        if current == "timer":
            return ("timer", int(self.read(name, "delay_on")), int(self.read(name, "delay_off")))
        return ("on",) if int(self.read(name, "brightness")) else ("off",)

    def writes(self):
        """Every write so far: (name, attr, data, result)."""
        out = []
        if not os.path.exists(self.log):
            return out
        with open(self.log) as f:
            for line in f:
                name, attr, rest = line.rstrip("\n").split(" ", 2)
                data, result = rest.rsplit(" ", 1)
                out.append((name, attr, json.loads(data), result))
        return out

    def run_inside(self, argv, **kw):
        """Starts argv in the LED class's namespace (nsenter execs it: same pid)."""
        return subprocess.Popen(["nsenter", "-t", str(self.proc.pid), "-m", "--"] + list(argv), **kw)

    def stop(self):
        stop(self.proc, 10)
        self.proc.stdout.close()
        self.proc.stderr.close()
