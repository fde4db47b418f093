#!/usr/bin/python3
"""Simulated LTE modem on a pseudo-terminal.

The program owns a pty pair: it keeps the slave side open in raw mode without
echo (so the line discipline neither rewrites CR LF nor echoes the modem's own
output back), links the slave under the given path and answers AT commands
from a scenario, with the faults the scenario or the control socket asks for.

    modem_sim.py --link PATH [--scenario FILE] [--transcript FILE]
                 [--control SOCKET]

Once the link exists it prints "ready <slave path>" on standard output.
SIGTERM or SIGINT removes the link and ends the program.
See README.md for the scenario keys, fault rules and control requests.
"""

import argparse
import json
import os
import select
import signal
import socket
import sys
import termios
import time
import tty

DEFAULTS = {
    "echo": True,          # E1 at power-on, as a real module
    "latency_ms": 2,       # from the command's CR to the first reply byte
    "silent": False,       # answers nothing at all, not even the echo
    "sim": "READY",        # +CPIN state text, or "absent" (+CME ERROR: 10)
    "imei": "867962041234567",
    "rssi": 20,
    "ber": 99,
    "creg": 1,             # registration status of +CREG
    "lac": "1A2B",
    "ci": "01234567",
    "act": 7,
    "operator": "Telia",
    "cgatt": 1,
    "net_type": "FDD LTE",
    "mccmnc": "24801",
    "band": "LTE BAND 3",
    "channel": 1300,
    "answers": {},         # COMMAND -> information text, answered with OK
}


def now():
    return time.monotonic()


class Transcript:
    def __init__(self, path):
        self.out = open(path, "a", buffering=1) if path else None

    def log(self, ev, **fields):
        if self.out:
            record = {"t": round(now(), 6), "ev": ev}
            record.update(fields)
            self.out.write(json.dumps(record) + "\n")


def text(data):
    return data.decode("latin-1")


class Modem:
    def __init__(self, link, scenario, transcript):
        self.link = link
        self.state = dict(DEFAULTS)
        self.state.update({k: v for k, v in scenario.items() if k != "rules"})
        self.initial = dict(self.state)
        self.rules = [dict(r, seen=0, used=0) for r in scenario.get("rules", [])]
        self.log = transcript
        self.master = self.slave = None
        self.pending = []      # (time, bytes or None for a hang-up), time order
        self.reopen_at = None
        self.inbuf = b""
        self.creg_mode = 0
        self.echo = self.state["echo"]
        self.counts = {}
        self.opens = 0
        self.open_pty()

    # --- pseudo-terminal -------------------------------------------------
    def open_pty(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave, termios.TCSANOW)
        attrs = termios.tcgetattr(self.slave)
        attrs[3] &= ~(termios.ECHO | termios.ECHONL)
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        name = os.ttyname(self.slave)
        tmp = self.link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(name, tmp)
        os.rename(tmp, self.link)
        self.opens += 1
        self.echo = self.state["echo"]
        self.creg_mode = 0
        self.inbuf = b""
        self.log.log("open", slave=name)
        return name

    def hang_up(self, reopen_ms):
        self.log.log("hangup", reopen_ms=reopen_ms)
        self.remove_link()     # first: the node is gone by the time the port fails
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None
        self.pending = []
        self.reopen_at = None if reopen_ms is None else now() + reopen_ms / 1000.0

    def remove_link(self):
        if os.path.islink(self.link):
            os.unlink(self.link)

    # --- output ----------------------------------------------------------
    def schedule(self, at, data):
        self.pending.append((at, data))
        self.pending.sort(key=lambda p: p[0])

    def send_now(self, data):
        if self.master is not None and data:
            os.write(self.master, data)
            self.log.log("tx", data=text(data))

    def flush_due(self):
        while self.pending and self.pending[0][0] <= now():
            _, item = self.pending.pop(0)
            if isinstance(item, tuple):          # ("hangup", reopen_ms) or ("done", cmd, t)
                if item[0] == "hangup":
                    self.hang_up(item[1])
                    return
                self.log.log("answered", cmd=item[1], t_rx=item[2],
                             answer_ms=round((now() - item[2]) * 1000, 3))
            else:
                self.send_now(item)

    # --- commands --------------------------------------------------------
    def registered(self):
        return self.state["creg"] in (1, 5)

    def creg_report(self):
        # Unsolicited registration report of modes 1 and 2.
        line = "+CREG: %d" % self.state["creg"]
        if self.creg_mode == 2 and self.registered():
            line += ',"%s","%s",%d' % (self.state["lac"], self.state["ci"], self.state["act"])
        return "\r\n%s\r\n" % line

    def answer(self, cmd):
        """Reply bytes for one command (without fault rules)."""
        s = self.state
        up = cmd.upper()
        ok = "\r\nOK\r\n"

        def info(*lines):
            return "".join("\r\n%s\r\n" % line for line in lines) + ok

        if up in s["answers"]:
            return info(s["answers"][up])
        if up in ("AT", "ATE", "ATE0", "ATE1"):
            if up != "AT":
                self.echo = up == "ATE1"
            return ok
        if up.startswith("AT+CREG="):
            v = up[len("AT+CREG="):]
            if v in ("0", "1", "2"):
                self.creg_mode = int(v)
                return ok
            return "\r\nERROR\r\n"
        if up == "AT+CREG?":
            line = "+CREG: %d,%d" % (self.creg_mode, s["creg"])
            if self.creg_mode == 2 and self.registered():
                line += ',"%s","%s",%d' % (s["lac"], s["ci"], s["act"])
            return info(line)
        if up == "AT+CPIN?":
            if s["sim"] == "absent":
                return "\r\n+CME ERROR: 10\r\n"
            return info("+CPIN: %s" % s["sim"])
        if up == "AT+GSN":
            return info(s["imei"])
        if up == "AT+CSQ":
            return info("+CSQ: %d,%d" % (s["rssi"], s["ber"]))
        if up == "AT+COPS?":
            if self.registered() and s["operator"] is not None:
                return info('+COPS: 0,0,"%s",%d' % (s["operator"], s["act"]))
            return info("+COPS: 0")
        if up == "AT+CGATT?":
            return info("+CGATT: %d" % s["cgatt"])
        if up == "AT+QNWINFO":
            if self.registered():
                return info('+QNWINFO: "%s","%s","%s",%d'
                            % (s["net_type"], s["mccmnc"], s["band"], s["channel"]))
            return info("+QNWINFO: No Service")
        return "\r\nERROR\r\n"

    def rule_for(self, cmd):
        for rule in self.rules:
            if rule.get("match", "").upper() not in ("*", cmd.upper()):
                continue
            rule["seen"] += 1
            if rule["seen"] <= rule.get("skip", 0):
                continue
            if "times" in rule and rule["used"] >= rule["times"]:
                continue
            rule["used"] += 1
            return rule
        return {}

    def handle_command(self, cmd, t_rx):
        self.counts[cmd.upper()] = self.counts.get(cmd.upper(), 0) + 1
        self.log.log("cmd", cmd=cmd)
        rule = self.rule_for(cmd)
        if self.state["silent"] or rule.get("silent"):
            reply = ""
        elif "reply" in rule:
            reply = rule["reply"]
        elif "error" in rule:
            reply = "\r\n%s\r\n" % rule["error"]
        else:
            reply = self.answer(cmd)
        if reply:
            if "long_line" in rule:
                reply = "\r\n" + "X" * int(rule["long_line"]) + reply
            reply = rule.get("garbage", "") + reply + rule.get("append", "")
        data = reply.encode("latin-1")
        t = t_rx + (rule.get("delay_ms", self.state["latency_ms"])) / 1000.0
        sizes = rule.get("chunks")
        gap = rule.get("gap_ms", 20) / 1000.0
        if sizes and data:
            pos = 0
            for size in sizes:
                if pos >= len(data):
                    break
                self.schedule(t, data[pos:pos + size])
                pos += size
                t += gap
            if pos < len(data):
                self.schedule(t, data[pos:])
        elif data:
            self.schedule(t, data)
        if data:
            self.schedule(t, ("done", cmd, t_rx))
        if rule.get("hangup"):
            # A moment after the reply, so that the reply can still be read.
            t += rule.get("hangup_after_ms", 50) / 1000.0
            self.schedule(t, ("hangup", rule.get("reopen_ms")))

    def on_input(self, data):
        t_rx = now()
        self.log.log("rx", data=text(data))
        if self.echo and not self.state["silent"]:
            self.send_now(data)
        self.inbuf += data
        while b"\r" in self.inbuf:
            line, self.inbuf = self.inbuf.split(b"\r", 1)
            line = line.lstrip(b"\n").strip()
            if line:
                self.handle_command(text(line), t_rx)
        self.inbuf = self.inbuf.lstrip(b"\n")

    # --- control ---------------------------------------------------------
    def control(self, req):
        op = req.get("op")
        if op == "set":
            old = self.state["creg"]
            self.state.update(req.get("state", {}))
            if self.state["creg"] != old and self.creg_mode:
                self.send_now(self.creg_report().encode("latin-1"))
        elif op == "rule":
            self.rules.append(dict(req["rule"], seen=0, used=0))
        elif op == "clear_rules":
            self.rules = []
        elif op == "send":
            self.send_now(req["data"].encode("latin-1"))
        elif op == "hangup":
            self.hang_up(req.get("reopen_ms"))
        elif op == "stats":
            return {"counts": self.counts, "opens": self.opens, "echo": self.echo,
                    "open": self.master is not None}
        else:
            return {"error": "unknown op"}
        return {"ok": True}


def main():
    ap = argparse.ArgumentParser(description="simulated LTE modem on a pty")
    ap.add_argument("--link", required=True, help="path to link to the pty slave")
    ap.add_argument("--scenario", help="scenario file (JSON)")
    ap.add_argument("--transcript", help="time-stamped transcript (JSON lines)")
    ap.add_argument("--control", help="control socket path (JSON lines)")
    args = ap.parse_args()

    scenario = {}
    if args.scenario:
        with open(args.scenario) as f:
            scenario = json.load(f)
    modem = Modem(args.link, scenario, Transcript(args.transcript))

    ctl = None
    clients = {}
    if args.control:
        if os.path.exists(args.control):
            os.unlink(args.control)
        ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        ctl.bind(args.control)
        ctl.listen(4)

    running = [True]

    def stop(*_):
        running[0] = False
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    print("ready %s" % os.ttyname(modem.slave), flush=True)
    while running[0]:
        if modem.master is None and modem.reopen_at is not None and now() >= modem.reopen_at:
            modem.reopen_at = None
            modem.open_pty()
        fds = [c for c in clients]
        if modem.master is not None:
            fds.append(modem.master)
        if ctl:
            fds.append(ctl)
        deadlines = [p[0] for p in modem.pending[:1]]
        if modem.reopen_at is not None:
            deadlines.append(modem.reopen_at)
        timeout = max(0.0, min(deadlines) - now()) if deadlines else 0.5
        try:
            readable, _, _ = select.select(fds, [], [], min(timeout, 0.5))
        except InterruptedError:
            continue
        for fd in readable:
            if fd is ctl:
                conn, _ = ctl.accept()
                clients[conn] = b""
            elif fd in clients:
                chunk = fd.recv(65536)
                if not chunk:
                    del clients[fd]
                    fd.close()
                    continue
                clients[fd] += chunk
                while b"\n" in clients[fd]:
                    line, clients[fd] = clients[fd].split(b"\n", 1)
                    try:
                        result = modem.control(json.loads(line))
                    except (ValueError, KeyError) as e:
                        result = {"error": str(e)}
                    fd.sendall((json.dumps(result) + "\n").encode())
            elif fd == modem.master:
                try:
                    data = os.read(modem.master, 4096)
                except OSError:
                    data = b""
                if data:
                    modem.on_input(data)
        modem.flush_due()

    modem.remove_link()
    if ctl:
        os.unlink(args.control)
    return 0


if __name__ == "__main__":
    sys.exit(main())
