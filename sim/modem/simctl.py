"""Test-side handle on one simulated modem (modem_sim.py).

    from simctl import SimModem
    m = SimModem(link="/tmp/x/dev/ttyUSB3", workdir="/tmp/x", scenario={"creg": 5})
    m.set(rssi=31); m.rule(match="AT+CSQ", silent=True, times=1); m.hangup(reopen_ms=500)
    m.commands()      # commands received, in order, from the transcript
    m.stop()
"""

import json
import os
import socket
import subprocess
import time

from fwtest.proc import stop

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "modem_sim.py")


class SimModem:
    def __init__(self, link, workdir, scenario=None, name=None):
        name = name or os.path.basename(link)
        self.link = link
        self.scenario_path = os.path.join(workdir, name + ".scenario.json")
        self.transcript_path = os.path.join(workdir, name + ".transcript")
        self.control_path = os.path.join(workdir, name + ".ctl")
        with open(self.scenario_path, "w") as f:
            json.dump(scenario or {}, f)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", PROGRAM, "--link", link, "--scenario", self.scenario_path,
             "--transcript", self.transcript_path, "--control", self.control_path],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ready "):
            self.stop()
            raise RuntimeError("modem simulator did not start: %r" % line)
        self.slave = line.split()[1]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.control_path)
        self.sockfile = self.sock.makefile("rw")

    def control(self, **req):
        self.sockfile.write(json.dumps(req) + "\n")
        self.sockfile.flush()
        return json.loads(self.sockfile.readline())

    def set(self, **state):
        return self.control(op="set", state=state)

    def rule(self, **rule):
        return self.control(op="rule", rule=rule)

    def send(self, data):
        return self.control(op="send", data=data)

    def hangup(self, reopen_ms=None):
        return self.control(op="hangup", reopen_ms=reopen_ms)

    def stats(self):
        return self.control(op="stats")

    def transcript(self):
        with open(self.transcript_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def commands(self):
        return [r["cmd"] for r in self.transcript() if r["ev"] == "cmd"]

    def stop(self):
        if getattr(self, "sock", None):
            self.sock.close()
            self.sock = None
        stop(self.proc, 5)
        self.proc.stdout.close()
