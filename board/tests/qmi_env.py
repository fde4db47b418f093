"""Runs the QMI handler for one interface inside the assembled root file
system (board-root), against simulated modems on the AT ports and the
simulated QMI tool, and collects what every side saw."""
import json
import os
import subprocess
import time

from simctl import SimModem

HERE = os.path.dirname(os.path.abspath(__file__))

LTE1 = {"proto": "qmi", "device": "/dev/cdc-wdm0"}
LTE2 = {"proto": "qmi", "device": "/dev/cdc-wdm1"}




def up_report(r):
    ups = [x for x in r.reports if x.get("action") == 0]
    assert ups, r.out
    return ups[-1]


# The AT port of each modem's profile preset.
AT_PORT = {1: "ttyUSB2", 2: "ttyUSB6"}


def profile_answers(profile, roam=255, extra=None):
    """Modem answers: context 1 as PROFILE, roam service ROAM; update
    commands are answered OK."""
    a = {"AT+QICSGP=1": "+QICSGP: %s" % profile, "AT+CFUN=0": "", "AT+CFUN=1": ""}
    if roam is not None:
        a['AT+QCFG="ROAMSERVICE"'] = '+QCFG: "roamservice",%s' % roam
    a.update({k.upper(): v for k, v in (extra or {}).items()})
    return a


class Result:
    def __init__(self, rc, out, reports, calls, commands, elapsed):
        self.rc, self.out, self.reports, self.calls = rc, out, reports, calls
        self.commands, self.elapsed = commands, elapsed

    def lines(self):
        """The handler's lines, without the runner's prefix."""
        return [l.split("): ", 1)[1] for l in self.out.splitlines() if "): " in l]


def run_handler(tree, work, iface, options, modems, qmi_state=None, action="setup", fresh=True):
    """Runs `netifd-proto-run ACTION IFACE`. MODEMS maps a modem number to
    its AT scenario (None: no AT port); QMI_STATE maps a node to the QMI
    tool's state."""
    os.makedirs(work, exist_ok=True)
    net = os.path.join(tree, "etc/config/network")
    text = ""
    for name, opts in options.items():
        text += "\nconfig interface '%s'\n" % name
        for k, v in opts.items():
            text += "\toption %s '%s'\n" % (k, v)
    with open(net, "w") as f:
        f.write(text)
    qdir = os.path.join(work, "qmi")
    os.makedirs(qdir, exist_ok=True)
    if fresh:
        for f in os.listdir(qdir):
            if f.endswith(".calls") or f.endswith(".json"):
                os.unlink(os.path.join(qdir, f))
    for node, state in (qmi_state or {}).items():
        with open(os.path.join(qdir, node + ".json"), "w") as f:
            json.dump(state, f)

    sims = {}
    try:
        ports = []
        for n, scenario in modems.items():
            if scenario is None:
                continue
            sims[n] = SimModem(link=os.path.join(work, "modem%d" % n), workdir=work,
                               scenario=scenario, name="modem%d-%d" % (n, time.monotonic_ns()))
            ports.append("%s=%s" % (AT_PORT[n], sims[n].slave))
        env = dict(os.environ, ROOT_MODEMS=" ".join(str(n) for n in modems),
                   ROOT_AT_PORTS=" ".join(ports))
        t = time.monotonic()
        p = subprocess.run([os.path.join(HERE, "board-root"), tree, work,
                            "netifd-proto-run %s %s" % (action, iface)],
                           capture_output=True, text=True, env=env, timeout=120)
        elapsed = time.monotonic() - t
        commands = {n: s.commands() for n, s in sims.items()}
    finally:
        for s in sims.values():
            s.stop()

    reports = []
    notify = os.path.join(qdir, "netifd", iface + ".notify")
    if os.path.exists(notify):
        reports = [json.loads(l) for l in open(notify) if l.strip()]
    calls = {}
    for f in os.listdir(qdir):
        if f.endswith(".calls"):
            calls[f[:-6]] = [json.loads(l) for l in open(os.path.join(qdir, f))]
    return Result(p.returncode, p.stdout + p.stderr, reports, calls, commands, elapsed)
