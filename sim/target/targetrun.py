"""The emulated target for tests: run-target in the background with a test
overlay (a shell server on a forwarded port, the test's root password),
commands run in the router through that shell, and the stop by pid."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.environ.get("FW_TOP") or os.path.abspath(os.path.join(HERE, "..", ".."))
RUN_TARGET = os.path.join(HERE, "run-target")
SHELL_PORT = 2323

# Added by the tests only, never part of the image: a shell for the test's
# commands, as router-exec is for the host runner.
SHELL_SCRIPT = """#!/bin/sh
[ "$1" = boot ] || [ "$1" = start ] || exit 0
nc -ll -p %d -e /bin/sh </dev/null >/dev/null 2>&1 &
""" % SHELL_PORT


class Target:
    def __init__(self, password, extra=(), overlay_files=None):
        self.dir = tempfile.mkdtemp(prefix="qt58-target-test.")
        ov = os.path.join(self.dir, "overlay")
        os.makedirs(os.path.join(ov, "etc", "rc.d"))
        with open(os.path.join(ov, "etc", "rc.d", "S99zztestshell"), "w") as f:
            f.write(SHELL_SCRIPT)
        os.chmod(os.path.join(ov, "etc", "rc.d", "S99zztestshell"), 0o755)
        hashed = subprocess.run(["openssl", "passwd", "-1", "-stdin"], input=password + "\n",
                                capture_output=True, text=True, check=True).stdout.strip()
        with open(os.path.join(ov, "etc", "shadow"), "w") as f:
            f.write("root:%s:19000:0:99999:7:::\n" % hashed)
        os.chmod(os.path.join(ov, "etc", "shadow"), 0o600)
        for name, text in (overlay_files or {}).items():
            p = os.path.join(ov, name.lstrip("/"))
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(text)
        self.console = os.path.join(self.dir, "console")
        self.info_file = os.path.join(self.dir, "info")
        self.flash_out = os.path.join(self.dir, "flash")
        self.log = open(os.path.join(self.dir, "run-target.log"), "w")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [RUN_TARGET, "--console", self.console, "--info", self.info_file, "--overlay", ov,
             "--flash-out", self.flash_out,
             "--forward", str(SHELL_PORT), "--timeout", "1200"] + list(extra),
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.info = {}

    def wait_info(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("run-target ended: " + self.run_log())
            if os.path.exists(self.info_file):
                with open(self.info_file) as f:
                    self.info = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
                if "ADDR" in self.info:
                    return
            time.sleep(0.1)
        raise RuntimeError("no info from run-target: " + self.run_log())

    def run_log(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def console_text(self):
        try:
            with open(self.console, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    @property
    def addr(self):
        return self.info["ADDR"]

    def wait_web(self, timeout=240):
        """Seconds from the start of the run until the web port answers."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("run-target ended: " + self.run_log() + self.console_text()[-3000:])
            try:
                with urllib.request.urlopen("http://%s/" % self.addr, timeout=5) as r:
                    if r.status == 200:
                        return time.monotonic() - self.started
            except OSError:
                pass
            time.sleep(0.5)
        raise RuntimeError("the web port did not answer; console:\n" + self.console_text()[-3000:])

    def wait_boot(self, timeout=240):
        """Waits for the web port and the end of the boot; sets boot_seconds,
        from the start of the run to the web port answering."""
        self.wait_info()
        self.boot_seconds = self.wait_web(timeout)
        deadline = time.monotonic() + timeout
        while "procd: - init complete -" not in self.console_text():
            if time.monotonic() > deadline:
                raise RuntimeError("no end of boot:\n" + self.console_text()[-3000:])
            time.sleep(0.5)

    def _exchange(self, text, timeout):
        with socket.create_connection((self.addr, SHELL_PORT), timeout=timeout) as s:
            s.sendall(text)
            s.shutdown(socket.SHUT_WR)
            out = b""
            while True:
                b = s.recv(65536)
                if not b:
                    return out
                out += b

    def sh(self, script, timeout=120, check=True):
        """Runs SCRIPT in the router's shell; its output (stderr included)."""
        text = ("exec 2>&1\n%s\necho \"@rc=$?\"\n" % script).encode()
        deadline = time.monotonic() + 60
        while True:
            # User networking takes the connection before the router does:
            # a shell server not up yet shows as a reset without any output.
            try:
                out = self._exchange(text, timeout)
            except ConnectionResetError:
                out = b""
            if out:
                break
            if time.monotonic() > deadline:
                # user networking still takes the connections, the router
                # answers none of them
                raise AssertionError("the emulated router's shell server does not answer (%s); console:\n%s"
                                     % (script, self.console_text()[-3000:]))
            time.sleep(0.5)
        body, _, rc = out.decode(errors="replace").rpartition("@rc=")
        if check and rc.strip() != "0":
            raise AssertionError("router command failed (%s): %s\n%s" % (rc.strip(), script, body))
        return body

    def flash_partition(self, name):
        """A partition's bytes as the run left them (after it has ended)."""
        with open(os.path.join(self.flash_out, "flash.list")) as f:
            parts = [line.split() for line in f]
        base = min(int(p[2], 16) for p in parts)
        for mtd, pname, addr, size in parts:
            if pname == name:
                at = int(addr, 16) - base
                with open(os.path.join(self.flash_out, "flash%d.bin" % (at >> 24)), "rb") as f:
                    f.seek(at & 0xFFFFFF)
                    return f.read(int(size, 16))
        raise KeyError(name)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()

    def remove(self):
        """Removes the test's folder (overlay, console, flash copy) once the
        run has ended and nothing more is read from it."""
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
