"""End-to-end rig of the LED manager: the real cellulard against simulated
modems (cellulard's rig, fwtest.cellular_env), the LED class as ledfs in a mount namespace,
and ledman in that namespace with a test configuration whose LED
directories are ledfs's.
"""

import os
import subprocess
import shutil
import tempfile
import threading
import time

from fwtest import BIN
from fwtest.cellular_env import CellularEnv
from fwtest.proc import stop
from ledctl import LedClass

SIG1, NET1 = "qt-58:amber:sig1", "qt-58:amber:net1"
SIG2, NET2 = "qt-58:amber:sig2", "qt-58:amber:net2"
LEDS = [SIG1, NET1, SIG2, NET2]

# What each wanted state writes, from a different recorded state.
WRITES = {
    ("off",): [("trigger", "none\n"), ("brightness", "0\n")],
    ("on",): [("trigger", "none\n"), ("brightness", "1\n")],
}


def writes_for(state):
    if state[0] == "timer":
        return [("trigger", "timer\n"), ("delay_on", "%d\n" % state[1]), ("delay_off", "%d\n" % state[2])]
    return WRITES[state]


class Ledman:
    """ledman inside the LED class's namespace, its output collected."""

    def __init__(self, leds, config_dir, socket, args=None):
        self.lines = []
        self.err_lines = []
        self.cond = threading.Condition()
        env = dict(os.environ, UBUS_SOCKET=socket)
        argv = [os.path.join(BIN, "ledman")] + (args if args is not None else ["-p", str(config_dir)])
        self.proc = leds.run_inside(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                    start_new_session=True)
        self.threads = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err_lines), daemon=True)]
        for t in self.threads:
            t.start()

    def _read(self, stream, into):
        for raw in stream:
            with self.cond:
                into.append((time.monotonic(), raw.decode("latin-1").rstrip("\n")))
                self.cond.notify_all()

    def count(self, prefix, err=False):
        with self.cond:
            return sum(1 for _, l in (self.err_lines if err else self.lines) if l.startswith(prefix))

    def times(self, prefix, err=False):
        with self.cond:
            return [t for t, l in (self.err_lines if err else self.lines) if l.startswith(prefix)]

    def text(self):
        with self.cond:
            return "\n".join(l for _, l in self.lines)

    def wait_count(self, prefix, n, timeout, err=False):
        end = time.monotonic() + timeout
        with self.cond:
            while self.count(prefix, err) < n:
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return False
                self.cond.wait(min(left, 0.2))
            return True

    def stop(self):
        """SIGTERM; returns the exit status."""
        status = stop(self.proc, 10)
        for t in self.threads:
            t.join(timeout=5)
        return status


class LedmanRig:
    """modems as for CellularEnv; the LED class holds the four modem LEDs."""

    def __init__(self, tmp, modems, marker=True, triggers=None, start=True):
        self.tmp = tmp
        self.cell = CellularEnv(tmp, modems, marker=marker)
        self.ledman = None
        self.cellulard = None
        try:
            # LED directories are options of at most 64 characters: the
            # mount point is a short directory of its own.
            self.mount = tempfile.mkdtemp(prefix="leds.", dir="/tmp")
            self.leds = LedClass(self.mount, LEDS, tmp / "led-writes.log", triggers=triggers)
            self.config = tmp / "config"
            self.config.mkdir()
            (self.config / "cellular_led").write_text(
                "config modem\n"
                "    option modem_id 'LTE1'\n"
                "    option network_led '%s/%s'\n"
                "    option signal_led '%s/%s'\n\n"
                "config modem\n"
                "    option modem_id 'LTE2'\n"
                "    option network_led '%s/%s'\n"
                "    option signal_led '%s/%s'\n" % (self.mount, NET1, self.mount, SIG1,
                                                     self.mount, NET2, self.mount, SIG2))
            if start:
                self.start_cellulard()
                self.start_ledman()
        except Exception:
            self.stop()
            raise

    def start_cellulard(self):
        self.cellulard = self.cell.start_daemon()
        return self.cellulard

    def start_ledman(self, args=None):
        self.ledman = Ledman(self.leds, self.config, self.cell.socket, args)
        return self.ledman

    def states(self):
        return {name: self.leds.state(name) for name in LEDS}

    def wait_states(self, want, timeout):
        """Waits until every LED named in want shows its state; returns the states."""
        end = time.monotonic() + timeout
        while True:
            now = self.states()
            if all(now[k] == v for k, v in want.items()) or time.monotonic() > end:
                return now
            time.sleep(0.2)

    def writes(self, name=None):
        return [(a, d, r) if name else (n, a, d, r)
                for n, a, d, r in self.leds.writes() if name is None or n == name]

    def stop(self):
        status = self.ledman.stop() if self.ledman else None
        self.cell.stop()
        if getattr(self, "leds", None):
            self.leds.stop()
        if getattr(self, "mount", None):
            shutil.rmtree(self.mount, ignore_errors=True)
        return status
