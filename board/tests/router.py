"""Boots the assembled root file system in the router runner for a test and
stops it again by its process id."""
import os
import subprocess
import time

TOP = os.environ.get("FW_TOP", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
BUILD = os.environ.get("FW_BUILD", os.path.join(TOP, "build/host"))
RUNNER = os.path.join(TOP, "sim/runner")


def assemble(out):
    subprocess.run([os.path.join(TOP, "image/rootfs/assemble"), BUILD, out],
                   check=True, stdout=subprocess.DEVNULL)


class Router:
    def __init__(self, tree, workdir, env=None, hooks=()):
        self.workdir = workdir
        self.console = os.path.join(workdir, "console")
        self.info = os.path.join(workdir, "info")
        args = [os.path.join(RUNNER, "run-router"), "--tree", tree, "--build", BUILD,
                "--quiet", "--timeout", "120", "--info", self.info]
        for h in hooks:
            args += ["--hook", h]
        self.log = open(self.console, "w")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT,
                                     env=dict(os.environ, **(env or {})))
        self.init_pid = None
        end = time.monotonic() + 40
        while time.monotonic() < end:
            with open(self.console) as f:
                if "- init complete -" in f.read() and os.path.exists(self.info):
                    break
            if self.proc.poll() is not None:
                break
            time.sleep(0.2)
        else:
            self.stop()
            raise RuntimeError("router did not boot:\n" + open(self.console).read())
        if self.proc.poll() is not None:
            raise RuntimeError("router ended:\n" + open(self.console).read())
        for line in open(self.info):
            k, _, v = line.strip().partition("=")
            if k == "INIT_PID":
                self.init_pid = v

    def run(self, cmd):
        p = subprocess.run([os.path.join(RUNNER, "router-exec"), self.init_pid, "/bin/sh", "-c", cmd],
                           capture_output=True, text=True, timeout=30)
        return p.returncode, p.stdout

    def out(self, cmd):
        rc, text = self.run(cmd)
        assert rc == 0, (cmd, text)
        return text

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=45)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
