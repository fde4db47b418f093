"""The web interface of the router booted by the runner (the assembled root
file system with its own service manager, bus and start scripts), in
headless Chromium: log in, watch the overview refresh, Save & Apply on a
form page, find the value committed in the router's /etc/config. Skipped
while the tree has no runner."""

import contextlib
import json
import os
import signal
import subprocess
import tempfile
import time

import pytest

import websandbox
from test_web_browser import NODE_DIR, node_ready

TOP = os.environ.get("FW_TOP", os.path.abspath(os.path.join(websandbox.PKG, "..", "..")))
BUILD = os.environ.get("FW_BUILD", os.path.join(TOP, "build", "host"))
RUNNER = os.path.join(TOP, "sim", "runner", "run-router")
ASSEMBLE = os.path.join(TOP, "image", "rootfs", "assemble")
ARTEFACTS = os.path.join(BUILD, "artefacts", "web-router")


def wait_until(limit, fn):
    end = time.time() + limit
    while time.time() < end:
        if fn():
            return True
        time.sleep(0.2)
    return False


@contextlib.contextmanager
def booted_router(timeout=170, password=None):
    """The assembled root file system booted by the runner; yields its info
    (INIT_PID, WEB, ...) with the paths of its console and info files, and
    stops it again. PASSWORD: root's password in the router."""
    if not (os.access(RUNNER, os.X_OK) and os.access(ASSEMBLE, os.X_OK)):
        pytest.skip("no root file system runner in this tree")
    if not node_ready():
        pytest.skip("chromium or playwright-core missing")
    state = tempfile.mkdtemp(prefix="web_router_")
    tree, info, console = (os.path.join(state, n) for n in ("tree", "info", "console"))
    subprocess.run([ASSEMBLE, BUILD, tree], check=True, capture_output=True)
    run_env = dict(os.environ, ROOT_PASSWORD=password) if password else None
    with open(console, "w") as out:
        # the time-out ends a router this test failed to stop
        proc = subprocess.Popen([RUNNER, "--tree", tree, "--build", BUILD, "--quiet", "--timeout", str(timeout),
                                 "--info", info], stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                env=run_env)
    try:
        assert wait_until(40, lambda: "- init complete -" in open(console).read()), open(console).read()
        assert wait_until(10, lambda: os.path.getsize(info) > 0 if os.path.exists(info) else False)
        env = dict(line.strip().split("=", 1) for line in open(info) if "=" in line)
        env["console"] = console
        env["info"] = info
        yield env
    finally:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=45)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        subprocess.run(["rm", "-rf", state])


@pytest.fixture()
def router():
    with booted_router() as env:
        yield env


def rexec(router, script):
    return subprocess.run([os.path.join(TOP, "sim", "runner", "router-exec"), router["INIT_PID"], "/bin/sh", "-c", script],
                          capture_output=True, text=True, timeout=30)


def test_router_login_overview_form_apply(router):
    # the operator's password and a system package for the form page
    rexec(router, "echo 'root:%s:19000:0:99999:7:::' > /etc/shadow && chmod 600 /etc/shadow && "
                  "[ -f /etc/config/system ] || printf \"config system\\n\\toption hostname 'QT58'\\n\" > /etc/config/system"
          % websandbox.crypt_md5(websandbox.PASSWORD))
    web = "http://" + router["WEB"]
    assert wait_until(20, lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", web + "/"]).returncode == 0)
    env = dict(os.environ, NODE_PATH=os.path.join(NODE_DIR, "node_modules"))
    out = subprocess.run(["node", os.path.join(websandbox.HERE, "browser_flow.js"), web, websandbox.PASSWORD, ARTEFACTS],
                         capture_output=True, text=True, timeout=150, env=env)
    seen = json.loads(out.stdout.strip().splitlines()[-1])
    assert seen["login_form"]
    assert seen["sections"][:2] == ["System", "Memory"], json.dumps(seen, indent=1)
    assert seen["includes_visible"] and "Auto Refresh: on" in seen["indicator"]
    assert 3000 <= seen["refresh_ms"] <= 9000
    assert len(seen["refresh_relay"]) == 1 and "system.info" in seen["refresh_relay"][0], seen["refresh_relay"]
    assert "Configuration has been applied" in seen["applied_text"]
    conf = rexec(router, "cat /etc/config/system").stdout
    assert "option hostname 'browser-host'" in conf
    assert "option log_ip '10.0.0.9'" in conf
    # the zone chosen on the page is the system's, on the overview's clock too
    assert rexec(router, "cat /etc/TZ").stdout.strip() == "CET-1CEST,M3.5.0,M10.5.0/3"
    shown = time.mktime(time.strptime(seen["local_time"], "%Y-%m-%d %H:%M:%S"))
    now = time.mktime(time.strptime(rexec(router, 'TZ=$(cat /etc/TZ) date "+%Y-%m-%d %H:%M:%S"').stdout.strip(),
                                    "%Y-%m-%d %H:%M:%S"))
    assert 0 <= now - shown < 60, (seen["local_time"], now - shown)
    for name in ("login.png", "overview.png", "form.png", "applied.png"):
        assert os.path.getsize(os.path.join(ARTEFACTS, name)) > 1000
