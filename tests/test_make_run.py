"""The router as `make run` boots it (the runner in the foreground, the
system log on its console, the simulators of sim/), used from outside as a
newcomer would: log in over HTTP with the printed password, enable the
Modbus gateway on its page and read every unit of the simulated field bus
through the printed address with mbpoll and pymodbus; the watchdog's
shipped host answering; a quiet boot console; and nothing of the run left
5 s after the runner is killed."""

import os
import re
import subprocess
import time

import pytest
from pymodbus.client import ModbusTcpClient

from fwtest import websandbox
from fwtest.proc import wait_until
from fwtest.router import Router
from fwtest.websandbox import submit

GATEWAY_PAGE = "/cgi-bin/luci/admin/services/rtutcp"

# Console lines of a fresh boot that read like faults but are not ours to
# mend here, each with its reason (matched as a whole line's tail).
KNOWN = [
    # the gateway's start script with the gateway off, as shipped
    "Service was not enabled",
    # the status service reads the simulated modem's OK after the IMEI as a
    # second IMEI line
    "Error in reading IMEI",
]
FAULTY = re.compile(r"No such file|not found|rror")


def run_processes(runner, rundir, init_pid):
    """Every process of the run: the runner's descendants, the router's
    processes (its PID namespace) and whatever names the run folder."""
    ns = os.readlink("/proc/%d/ns/pid" % init_pid)
    procs = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % d, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
            pns = os.readlink("/proc/%s/ns/pid" % d)
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        procs[int(d)] = (int(fields[1]), fields[19], cmd, pns)
    found, grew = {}, True
    while grew:
        grew = False
        for pid, (ppid, start, cmd, pns) in procs.items():
            if pid not in found and (pid == runner or ppid in found or pns == ns or (rundir and rundir in cmd)):
                found[pid] = (start, cmd)
                grew = True
    return found


def alive(found):
    left = []
    for pid, (start, cmd) in found.items():
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[19] == start:
                    left.append(cmd)
        except OSError:
            pass
    return left


@pytest.fixture(scope="module")
def run():
    # as tools/run.sh starts it, in the foreground with the system log and
    # the password drawn for the run; the time-out ends a router this test
    # failed to stop
    with Router(quiet=False, timeout=200) as router:
        text = router.text
        m = re.search(r"web interface at http://([0-9.]+)/ ", text())
        yield {"router": router, "proc": router.proc, "console": text, "addr": m.group(1),
               "password": re.search(r"log in as root with the password (\S+) ", text()).group(1),
               "gateway": re.search(r"the Modbus gateway, once enabled, at ([0-9.]+):(\d+) ", text()).groups(),
               "init": int(re.search(r"init is process (\d+)", text()).group(1))}


def mbpoll(host, port, unit, *args):
    r = subprocess.run(["mbpoll", "-m", "tcp", "-p", port, "-a", str(unit), "-1", "-0"] + list(args) + [host],
                       capture_output=True, text=True, timeout=20)
    assert r.returncode == 0, r.stdout + r.stderr
    return dict((int(a), b) for a, b in re.findall(r"^\[(\d+)\]:\s+(\S+)", r.stdout, re.M))


def test_login_enable_gateway_and_poll_every_unit(run):
    assert len(run["password"]) >= 8
    c = websandbox.Client(websandbox.At(run["addr"]))
    assert wait_until(20, lambda: c.get("/").status == 200)
    # the image's root is locked; this run's password lets the user in
    bad = c.post("/cgi-bin/luci/admin", {"luci_username": "root", "luci_password": "wrong"})
    assert bad.status != 302
    c.login(password=run["password"])

    page = c.get(GATEWAY_PAGE).text
    assert 'value="/dev/ttyS0"' in page
    r = submit(c, GATEWAY_PAGE, {"cbid.modbus-rtu-to-tcp.global.enabled": "1"}, apply=True)
    assert "Configuration has been applied." in r.text, r.text

    host, port = run["gateway"]
    assert wait_until(20, lambda: subprocess.run(["mbpoll", "-m", "tcp", "-p", port, "-a", "1", "-1", "-0", host],
                                                 capture_output=True).returncode == 0)
    # the register maps (address 0 follows the clock), through mbpoll ...
    for unit in (1, 2, 3):
        regs = mbpoll(host, port, unit, "-t", "4", "-r", "0", "-c", "3")
        assert (regs[1], regs[2]) == ("1001", "1002"), (unit, regs)
        assert int(regs[0]) < 1000
        coils = mbpoll(host, port, unit, "-t", "0", "-r", "1", "-c", "5")
        assert [coils[a] for a in (1, 2, 3, 4, 5)] == ["0", "0", "1", "0", "0"], (unit, coils)
    # ... and pymodbus, which also sees the clock move
    client = ModbusTcpClient(host, port=int(port), timeout=5)
    assert client.connect()
    try:
        first = {}
        for unit in (1, 2, 3):
            rr = client.read_input_registers(0, 2, slave=unit)
            assert not rr.isError(), (unit, rr)
            assert rr.registers[1] == 2001
            first[unit] = rr.registers[0]
        time.sleep(2.1)
        for unit in (1, 2, 3):
            rr = client.read_input_registers(0, 1, slave=unit)
            assert rr.registers[0] >= first[unit] + 2, unit
    finally:
        client.close()


def test_watchdog_shipped_rule_finds_its_host(run):
    # the shipped rule (ping 8.8.8.8), switched on, and once as a fetch
    out = run["router"].sh("r=ping_reboot.cfg01c21d; uci set $r.enable=1 && uci commit ping_reboot && "
                     "/usr/sbin/ping_reboot.sh cfg01c21d && uci set $r.type=wget && uci commit ping_reboot && "
                     "/usr/sbin/ping_reboot.sh cfg01c21d && logread | grep ping_reboot.sh: | sed 's/.*: //'")
    assert out.stdout == "Ping URL successful.\nWget URL successful.\n", out.stdout + out.stderr


def test_boot_console_is_quiet(run):
    lines = [l for l in run["console"]().splitlines() if FAULTY.search(l)]
    # the board identity went to the system log, not bare onto the console
    assert "QT58-SIM-00001" not in [l.strip() for l in run["console"]().splitlines()]
    assert [l for l in lines if not any(l.endswith(k) for k in KNOWN)] == []


def test_nothing_outlives_a_killed_runner(run):
    proc = run["proc"]
    # the run folder, from the command lines of the runner's own children
    found = run_processes(proc.pid, "", run["init"])
    rundirs = {m for _, c in found.values() for m in re.findall(r"/tmp/qt58-router\.\w+", c)}
    assert len(rundirs) == 1, rundirs
    rundir = rundirs.pop()
    found = run_processes(proc.pid, rundir, run["init"])
    # the simulators outside the runner's own children are among them
    assert any("modem_sim.py" in c for _, c in found.values())
    assert any("paced_line" in c for _, c in found.values())
    proc.kill()
    proc.wait()
    time.sleep(5)
    assert alive(found) == []
    assert not os.path.exists(rundir)
