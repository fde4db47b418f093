"""The router for a test: the assembled root file system booted by the
runner (sim/runner/run-router) in the background, commands run inside it
(sim/runner/router-exec), and the stop by the runner's pid.

    with Router() as r:                 # assembles the tree, boots, waits
        r.sh("uci get system.@system[0].hostname").stdout
        r.web                           # 127.58.X.Y:80
    @pytest.fixture                     # or the fixtures below
"""
import contextlib
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from fwtest import BUILD, TOP
from fwtest.proc import stop, wait_until

RUN_ROUTER = os.path.join(TOP, "sim", "runner", "run-router")
ROUTER_EXEC = os.path.join(TOP, "sim", "runner", "router-exec")
ASSEMBLE = os.path.join(TOP, "image", "rootfs", "assemble")


def assemble(out):
    """The host build's root file system assembled into OUT; returns OUT."""
    subprocess.run([ASSEMBLE, BUILD, out], check=True, capture_output=True)
    return out


class Router:
    """tree: an assembled tree (else one is assembled for this router);
    args: more runner options (--overlay, --hook, ...); env: more
    environment for the runner and its hooks; password: root's password in
    the router (else one the runner draws); timeout: the runner's own
    --timeout, which ends a router a test failed to stop; quiet=False: as
    `make run` starts it, the system log on the console and no info file.
    The console is the file self.console."""

    def __init__(self, tree=None, args=(), env=None, password=None, timeout=170, quiet=True, boot_wait=50):
        self.dir = tempfile.mkdtemp(prefix="fwtest-router.")
        self.tree = tree or assemble(os.path.join(self.dir, "tree"))
        self.console = os.path.join(self.dir, "console")
        self.info_file = os.path.join(self.dir, "info") if quiet else None
        argv = [RUN_ROUTER, "--tree", self.tree, "--build", BUILD, "--timeout", str(timeout)]
        if quiet:
            argv += ["--quiet", "--info", self.info_file]
        run_env = {k: v for k, v in os.environ.items() if k != "ROOT_PASSWORD"}
        run_env.update(env or {})
        if password:
            run_env["ROOT_PASSWORD"] = password
        with open(self.console, "w") as out:
            self.proc = subprocess.Popen(argv + list(args), stdout=out, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, env=run_env, start_new_session=True)
        try:
            if not wait_until(boot_wait, self._booted):
                raise RuntimeError("router did not boot:\n" + self.text())
            if self.proc.poll() is not None:
                raise RuntimeError("router ended:\n" + self.text())
        except BaseException:
            self.stop()
            raise

    def _booted(self):
        if self.proc.poll() is not None:
            return True
        if "- init complete -" not in self.text():
            return False
        return not self.info_file or (os.path.exists(self.info_file) and os.path.getsize(self.info_file) > 0)

    def text(self):
        """The console so far."""
        with open(self.console, errors="replace") as f:
            return f.read()

    def info(self):
        """The runner's info file as a dict: INIT_PID, RUNDIR, WEB, MODBUS,
        GATEWAY (written anew at every boot)."""
        with open(self.info_file) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)

    @property
    def init_pid(self):
        if self.info_file:
            return self.info()["INIT_PID"]
        return re.findall(r"init is process (\d+)", self.text())[-1]

    @property
    def web(self):
        return self.info()["WEB"]

    @property
    def rundir(self):
        return self.info()["RUNDIR"]

    def exec(self, argv, timeout=30, **kw):
        """Runs ARGV inside the router; returns the CompletedProcess (text)."""
        return subprocess.run([ROUTER_EXEC, self.init_pid] + list(argv), capture_output=True, text=True,
                              timeout=timeout, **kw)

    def sh(self, script, timeout=30):
        """Runs a shell script inside the router; returns the CompletedProcess."""
        return self.exec(["/bin/sh", "-c", script], timeout=timeout)

    def out(self, script, timeout=30):
        """The standard output of a shell script that must succeed."""
        r = self.sh(script, timeout)
        assert r.returncode == 0, (script, r.stdout, r.stderr)
        return r.stdout

    def stop(self):
        """Shuts the router down through its stop scripts (SIGTERM to the
        runner), kills the runner's process group should that take more
        than 45 s, and removes what the test's router made here."""
        if self.proc:
            stop(self.proc, 45, kill_group=True)
            self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


@contextlib.contextmanager
def booted(**kw):
    """A Router for the length of a with block; skipped where the tree has
    no runner (arguments as for Router)."""
    if not (os.access(RUN_ROUTER, os.X_OK) and os.access(ASSEMBLE, os.X_OK)):
        pytest.skip("no root file system runner in this tree")
    with Router(**kw) as r:
        yield r


@pytest.fixture()
def router():
    """A router booted for one test."""
    with booted() as r:
        yield r
