"""Test helpers for the paced serial line and the field devices on it.

    line = SimLine(tmpdir, speed=115200, devices=1)
    dev = line.libmodbus_device(0, unit=1)
    ... run the gateway on line.gw_path ...
    line.ctl("badcrc")             # arm a fault
    frames = line.frames()         # what went over the wire, with times
    line.stop()
Every process is started here and stopped by its own id.
"""
import os
import socket
import subprocess
import time

from fwtest import BUILD
from fwtest.proc import stop

PACED_LINE = os.path.join(BUILD, "sim", "paced_line")
RTU_DEVICE = os.path.join(BUILD, "sim", "rtu_device")
PYMODBUS_DEVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pymodbus_device.py")


def wait_ready(p, what, timeout=10.0):
    """Waits for the 'ready' line a helper prints when it is set up."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        line = p.stdout.readline()
        if line.strip() == b"ready" or line.strip() == "ready":
            return
        if not line and p.poll() is not None:
            raise RuntimeError(f"{what} ended with status {p.returncode}")
    raise RuntimeError(f"{what} not ready")


class SimLine:
    def __init__(self, tmpdir, speed=115200, mode="8N1", devices=1):
        self.dir = str(tmpdir)
        self.speed = speed
        self.mode = mode
        bits = 1 + int(mode[0]) + (mode[1].upper() != "N") + (2 if mode[2] == "2" else 1)
        self.char_us = bits * 1e6 / speed
        self.gw_path = os.path.join(self.dir, "ttyGW")
        self.dev_paths = [os.path.join(self.dir, f"ttyDEV{i}") for i in range(devices)]
        self.ctl_path = os.path.join(self.dir, "line.ctl")
        self.record_path = os.path.join(self.dir, "line.rec")
        args = [PACED_LINE, "-g", self.gw_path, "-s", str(speed), "-m", mode,
                "-c", self.ctl_path, "-r", self.record_path]
        for d in self.dev_paths:
            args += ["-d", d]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE)
        self.devices = []
        try:
            wait_ready(self.proc, "paced_line")
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.connect(self.ctl_path)
        except BaseException:
            stop(self.proc, 3)  # nobody else holds it yet
            raise
        self.sock_file = self.sock.makefile("rb")

    def ctl(self, cmd):
        """Sends one control command; returns the answer after 'ok'."""
        self.sock.sendall(cmd.encode() + b"\n")
        ans = self.sock_file.readline().decode().strip()
        if not ans.startswith("ok"):
            raise RuntimeError(f"paced_line: {cmd}: {ans}")
        return ans[2:].strip()

    def libmodbus_device(self, index, unit, delay_us=0):
        p = subprocess.Popen([RTU_DEVICE, "-p", self.dev_paths[index], "-u", str(unit),
                              "-s", str(self.speed), "-m", self.mode, "-D", str(delay_us)],
                             stdout=subprocess.PIPE)
        self.devices.append(p)  # stop() ends it even when it never gets ready
        wait_ready(p, "rtu_device")
        return p

    def pymodbus_device(self, index, units):
        p = subprocess.Popen(["/usr/bin/python3", PYMODBUS_DEVICE, self.dev_paths[index],
                              str(self.speed), ",".join(str(u) for u in units)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.devices.append(p)
        wait_ready(p, "pymodbus_device")
        time.sleep(0.5)  # it opens the port after printing
        return p

    def records(self):
        """Every byte released so far: (time_us, 'G' or 'D', value)."""
        self.ctl("sync")
        out = []
        with open(self.record_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[1] in ("G", "D"):
                    out.append((int(parts[0]), parts[1], int(parts[2], 16)))
        return out

    def frames(self, gap_chars=3.0):
        """Bytes grouped into frames: a new frame after a silence of more
        than gap_chars characters or a change of direction."""
        frames = []
        for t, d, b in self.records():
            if frames and frames[-1]["dir"] == d and \
                    t - frames[-1]["end"] <= self.char_us * (1 + gap_chars):
                frames[-1]["bytes"].append(b)
                frames[-1]["end"] = t
            else:
                frames.append({"dir": d, "start": t, "end": t, "bytes": [b]})
        return frames

    def stop(self):
        for p in self.devices:
            stop(p, 3)
        self.devices = []
        try:
            self.sock.close()
        except OSError:
            pass
        stop(self.proc, 3)
