"""Helpers for the gateway's end-to-end tests and its benchmark: the
gateway process on a paced line (sim/serial's SimLine), raw Modbus TCP
clients, free ports."""
import os
import queue
import socket
import struct
import subprocess
import threading
import time

from fwtest import BIN
from fwtest.proc import stop

GATEWAY = os.path.join(BIN, "modbus-rtu-to-tcp")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Gateway:
    """The gateway on a paced line; its log lines (standard error) are kept
    with the monotonic time they were read."""

    def __init__(self, line, *args, port=None, speed=None, wait=True, env=None, pass_fds=()):
        self.port = port or free_port()
        self.argv = [GATEWAY, "-L", "-", "-v", "9", "-p", line.gw_path if line else "/nonexistent",
                     "-s", str(speed or (line.speed if line else 115200)), "-P", str(self.port)]
        self.argv += [str(a) for a in args]
        e = dict(os.environ, TZ="UTC")
        e.update(env or {})
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e,
                                     pass_fds=pass_fds)
        self.lines = []
        self.q = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.out = b""
        if wait:
            try:
                self.wait_log("tty: trying to open")
                self.wait_listening()
            except BaseException:
                self.stop()  # the caller never gets the process to stop
                raise

    def _read(self):
        for raw in self.proc.stderr:
            item = (time.monotonic(), raw.decode(errors="replace").rstrip("\n"))
            self.lines.append(item)
            self.q.put(item)

    def wait_listening(self, timeout=5.0):
        t0 = time.monotonic()
        while time.monotonic() - t0 < timeout:
            if self.proc.poll() is not None:
                raise RuntimeError(f"gateway ended with status {self.proc.returncode}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                # That probe was a client too: let the gateway see it go.
                self.wait_log("conn_close()", timeout=2.0)
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("gateway not listening")

    def text(self):
        return [t for _, t in self.lines]

    def has(self, part):
        return any(part in t for t in self.text())

    def count(self, part):
        return sum(1 for t in self.text() if part in t)

    def wait_log(self, part, timeout=5.0, start=0):
        """Waits for a log line containing part, among the lines from index
        start on; returns (time, text)."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < timeout:
            for item in self.lines[start:]:
                if part in item[1]:
                    return item
            time.sleep(0.005)
        raise AssertionError(f"no log line with {part!r}; last lines: {self.text()[-15:]}")

    def stop(self):
        stop(self.proc, 3)
        self.out = self.proc.stdout.read() if self.proc.stdout else b""
        return self.proc.returncode


def mbap(tid, unit, pdu, proto=0, length=None):
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", tid, proto, length, unit) + pdu


class Raw:
    """A raw Modbus TCP client."""

    def __init__(self, port, timeout=3.0, host="127.0.0.1"):
        self.s = socket.create_connection((host, port), timeout=timeout)

    def send(self, data):
        self.s.sendall(data)

    def request(self, tid, unit, pdu, **kw):
        self.send(mbap(tid, unit, pdu, **kw))
        return self.reply()

    def reply(self):
        """One Modbus TCP reply, or None when the connection was closed."""
        head = self._exact(7)
        if head is None:
            return None
        tid, proto, length, unit = struct.unpack(">HHHB", head)
        body = self._exact(length - 1)
        return tid, unit, body

    def closed(self, timeout=2.0):
        """True when the gateway closes the connection without a reply."""
        self.s.settimeout(timeout)
        try:
            return self.s.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.s.recv(n - len(buf))
            if not chunk:
                return None
            buf += chunk
        return buf

    def close(self):
        self.s.close()


def read_regs_pdu(addr, count, fc=3):
    return struct.pack(">BHH", fc, addr, count)


def regs_reply(addr, count):
    """The reply PDU of the test devices to a read of count registers at addr
    (each register holds 1000 plus its address)."""
    return bytes([3, 2 * count]) + b"".join((1000 + addr + i).to_bytes(2, "big") for i in range(count))
