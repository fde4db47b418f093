"""End-to-end rig of cellulard's tests, and of the LED manager's and the
cellular benchmark: the real cellulard against simulated modems.

The modems run here; their links land in <tmp>/dev. The daemon runs in a
private mount namespace where <tmp>/dev is /dev (with the host's pty nodes
bound in) and <tmp>/var is /var, so it finds its fixed ports /dev/ttyUSB3 and
/dev/ttyUSB7, its marker /var/cellular and the bus socket /var/run/ubus.sock
at the platform's paths while this side reaches them under <tmp>.
"""

import json
import os
import subprocess
import threading
import time

from fwtest import BIN
from fwtest.proc import stop
from simctl import SimModem

PORTS = {"LTE1": "ttyUSB3", "LTE2": "ttyUSB7"}

NAMESPACE_SCRIPT = r'''
set -e
mount --bind /dev/pts "$1/dev/pts"
mount --bind /dev/null "$1/dev/null"
mount --rbind "$1/dev" /dev
mount --bind "$1/var" /var
shift
exec "$@"
'''


# --- the list's text form, written out independently of the JSON library ---
def jstr(s):
    out = []
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "/":
            out.append("\\/")
        elif ch in "\b\n\r\t\f":
            out.append({"\b": "\\b", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\f": "\\f"}[ch])
        elif o < 0x20:
            out.append("\\u%04x" % o)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


KEYS = ["imei", "rssi", "net_type", "registration", "registration_code", "data_connectivity",
        "roaming", "plmn_description", "plmn_code", "device", "port", "band", "sim_status"]


def entry(device, **fields):
    values = {k: "" for k in KEYS}
    values.update(rssi=0, registration_code=0, device=device, port="/dev/" + PORTS[device])
    values.update(fields)
    members = []
    for k in KEYS:
        v = values[k]
        members.append("%s: %s" % (jstr(k), v if isinstance(v, int) else jstr(v)))
    return "{ " + ", ".join(members) + " }"


# What a modem in the simulator's default state is published as.
HOME_LTE = dict(imei="867962041234567\r", rssi=-73, net_type=' "FDD LTE"',
                registration="registered home", registration_code=1,
                data_connectivity="connected", roaming="false", plmn_description='"Telia"',
                plmn_code='"24801"', band='"LTE BAND 3"', sim_status=" READY\r")


def status_list(*entries):
    return "[ " + ", ".join(entries) + " ]" if entries else "[ ]"


# --- the rig -------------------------------------------------------------
class Daemon:
    """One cellulard process in its namespace, with its output collected."""

    def __init__(self, tmp, program=None):
        program = program or [os.path.join(BIN, "cellulard")]
        self.lines = []          # (monotonic time, text)
        self.cond = threading.Condition()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT, "sh",
             str(tmp)] + program,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.stderr = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err_reader = threading.Thread(target=self._read_err, daemon=True)
        self.err_reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append((time.monotonic(), raw.decode("latin-1").rstrip("\n")))
                self.cond.notify_all()

    def _read_err(self):
        self.stderr = self.proc.stderr.read()

    def text(self):
        with self.cond:
            return "\n".join(line for _, line in self.lines)

    def count(self, text):
        with self.cond:
            return sum(1 for _, line in self.lines if line == text)

    def wait_for(self, predicate, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while not predicate():
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return predicate()
                self.cond.wait(min(left, 0.2))
            return True

    def wait_lines(self, text, n, timeout):
        return self.wait_for(lambda: sum(1 for _, l in self.lines if l == text) >= n, timeout)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        stop(self.proc, 10)
        self.reader.join(timeout=5)
        self.err_reader.join(timeout=5)


class CellularEnv:
    """modems: {"LTE1": scenario or None, ...}; a name left out has no port."""

    def __init__(self, tmp, modems, marker=True, bus=True):
        self.tmp = tmp
        os.makedirs(tmp / "dev" / "pts", exist_ok=True)
        (tmp / "dev" / "null").touch()
        os.makedirs(tmp / "var" / "run", exist_ok=True)
        if marker:
            (tmp / "var" / "cellular").touch()
        self.socket = str(tmp / "var" / "run" / "ubus.sock")
        self.modems = {}
        self.bus = None
        self.daemons = []
        try:
            for name, scenario in modems.items():
                self.modems[name] = SimModem(str(tmp / "dev" / PORTS[name]), str(tmp), scenario)
            if bus:
                self.start_bus()
        except Exception:
            self.stop()
            raise

    def start_bus(self):
        self.bus = subprocess.Popen([os.path.join(BIN, "ubusd"), "-s", self.socket],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 5
        while not os.path.exists(self.socket):
            if time.monotonic() > end:
                raise RuntimeError("ubusd did not start")
            time.sleep(0.01)

    def start_daemon(self, program=None):
        d = Daemon(self.tmp, program)
        self.daemons.append(d)
        return d

    def ubus(self, *args, timeout=30):
        """Runs the ubus command; returns (exit status, stdout, stderr)."""
        p = subprocess.run([os.path.join(BIN, "ubus"), "-s", self.socket, "-t", str(timeout)] + list(args),
                           capture_output=True, text=True, timeout=timeout + 10)
        return p.returncode, p.stdout, p.stderr

    def status(self, timeout=30):
        """(exit status, the `message` text or None)."""
        rc, out, _ = self.ubus("call", "cellular", "status", timeout=timeout)
        if rc != 0 or not out.strip():
            return rc, None
        return rc, json.loads(out)["message"]

    def wait_object(self, timeout=5):
        rc, _, _ = self.ubus("wait_for", "cellular", timeout=timeout)
        return rc == 0

    def stop(self):
        for d in self.daemons:
            d.stop()
        if self.bus and self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait(timeout=10)
        for m in self.modems.values():
            m.stop()
