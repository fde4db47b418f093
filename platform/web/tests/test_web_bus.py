"""The web back end on the real system bus of this build: its objects
reachable with the `ubus` command, sessions shared with the pages, and page
calls relayed to other bus objects within the grants."""

import json
import os
import threading
import time

import pytest

from fwtest import websandbox

ACL = {
    "fixture-cellular": {
        "description": "cellular status",
        "read": {"ubus": {"cellular": ["echo", "fail", "defer", "big"], "demo": ["hello"], "slow": ["nap"]},
                 "file": {"/tmp/fixture-fifo": ["read"]}},
    }
}


SLOW_PLUGIN = r"""#!/bin/sh
case "$1" in
list) echo '{"nap":{}}' ;;
call) sleep 1.5; echo '{"napped":true}' ;;
esac
"""


@pytest.fixture(scope="module")
def box():
    b = websandbox.Sandbox(bus=True, bus_objects=["cellular"], extra={
        "/usr/libexec/rpcd/demo": (websandbox.DEMO_PLUGIN, 0o755),
        "/usr/libexec/rpcd/slow": (SLOW_PLUGIN, 0o755),
        "/usr/share/rpcd/acl.d/fixture.json": json.dumps(ACL),
    }).start()
    # the bridge registers once the back end answers
    for _ in range(100):
        if "demo" in b.run("ubus list").stdout:
            break
        time.sleep(0.05)
    yield b
    b.stop()


def ubus(box, *args):
    r = box.run(" ".join("'%s'" % a.replace("'", "'\\''") for a in ("ubus",) + args))
    return r.returncode, (json.loads(r.stdout) if r.stdout.strip() else None)


def test_objects_on_the_bus(box):
    names = box.run("ubus list").stdout.split()
    for n in ("session", "uci", "file", "demo", "cellular"):
        assert n in names, box.logs()
    code, reply = ubus(box, "call", "demo", "hello", '{"name":"shell"}')
    assert code == 0 and reply["greeting"] == "hi" and reply["input"]["name"] == "shell"


def test_sessions_are_shared_between_bus_and_pages(box):
    code, reply = ubus(box, "call", "session", "login", json.dumps({"username": "root", "password": websandbox.PASSWORD}))
    assert code == 0
    sid = reply["ubus_rpc_session"]
    c = box.client()
    assert c.rpc("system", "board", sid=sid)["result"][0] == 0, "a bus login works for the relay"
    code, reply = ubus(box, "call", "session", "access", json.dumps(
        {"ubus_rpc_session": sid, "scope": "ubus", "object": "cellular", "function": "echo"}))
    assert code == 0 and reply["access"] is True
    code, _ = ubus(box, "call", "session", "login", '{"username":"root","password":"nope"}')
    assert code == 6
    code, _ = ubus(box, "call", "session", "destroy", json.dumps({"ubus_rpc_session": sid}))
    assert code == 0
    assert c.rpc("system", "board", sid=sid)["error"]["code"] == -32002, "ended on the bus, gone for the relay"


def test_relay_reaches_other_bus_objects_within_grants(box):
    c = box.client()
    c.login()
    r = c.rpc("cellular", "echo", {"message": "[ ]"})["result"]
    assert r == [0, {"message": "[ ]"}]
    assert c.rpc("cellular", "fail", {"status": 4})["result"] == [4]
    assert c.rpc("cellular", "sleep", {"ms": 1})["error"]["code"] == -32002, "method outside the grants"


def processes():
    """{pid: (parent pid, command line)} of this machine."""
    out = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                ppid = int(open("/proc/%s/stat" % p).read().rsplit(")", 1)[1].split()[1])
                cmd = open("/proc/%s/cmdline" % p).read().replace("\0", " ")
            except OSError:
                continue
            out[int(p)] = (ppid, cmd)
    return out


def buscall_pid(box):
    """The sandbox's own rpcd-buscall (its processes are the children of
    the sandbox's shell)."""
    for pid, (ppid, cmd) in processes().items():
        if ppid == box.proc.pid and "rpcd-buscall" in cmd:
            return pid
    return None


def rpcd_children(box):
    """Command lines of the processes that the sandbox's back end started."""
    procs = processes()
    rpcd = [pid for pid, (ppid, cmd) in procs.items() if ppid == box.proc.pid and cmd.split()[1:2] == ["/usr/sbin/rpcd"]]
    assert rpcd, "the back end runs in the sandbox"
    return [cmd for pid, (ppid, cmd) in procs.items() if ppid == rpcd[0]]


def test_waiting_calls_hold_up_no_other_client(box):
    """A bus call waits in the back end's own process (no child), a slow
    plugin and a file that waits for data hold up no other client."""
    c = box.client()
    c.login()
    box.run("rm -f /tmp/fixture-fifo && mkfifo /tmp/fixture-fifo")
    slow = {}
    calls = [("bus", "cellular", "defer", {"ms": 1500}), ("plugin", "slow", "nap", {}),
             ("fifo", "file", "read", {"path": "/tmp/fixture-fifo"})]
    threads = [threading.Thread(target=lambda k=k, o=o, m=m, a=a: slow.update({k: box.client().rpc(o, m, a, sid=c.sid())}))
               for k, o, m, a in calls]
    for t in threads:
        t.start()
    time.sleep(0.4)
    children = rpcd_children(box)
    start = time.time()
    assert c.rpc("cellular", "echo", {"n": 3})["result"] == [0, {"n": 3}]
    assert c.rpc("session", "get", {})["result"][0] == 0
    assert time.time() - start < 1.0
    # the bus call has no process; the plugin is its program; the file
    # read waits in a child of the back end (a copy of it)
    assert any("/usr/libexec/rpcd/slow" in cmd for cmd in children), children
    assert sum(cmd.split()[1:2] == ["/usr/sbin/rpcd"] for cmd in children) == 1, children
    box.run("echo data > /tmp/fixture-fifo")
    for t in threads:
        t.join(10)
    assert slow["bus"]["result"] == [0, {"deferred": True}]
    assert slow["plugin"]["result"] == [0, {"napped": True}]
    assert slow["fifo"]["result"] == [0, {"data": "data\n"}]


STALL = r"""
local socket = require "socket"
local c = require("socket.unix")()
assert(c:connect("/var/run/rpcd.sock"))
c:send(%s)
io.open("/tmp/stall-%s.sent", "w"):close()
local t = socket.gettime()
c:settimeout(15)
local got = c:receive("*a")
local out = io.open("/tmp/stall-%s.tmp", "w")
out:write(string.format("closed after %%.1f s\n", socket.gettime() - t), got or "")
out:close()
os.rename("/tmp/stall-%s.tmp", "/tmp/stall-%s.out")
"""


def test_a_stalled_request_holds_up_no_other_client(box):
    """Clients of the back end's socket that stop halfway through their
    request (a JSON line without its end, an HTTP request of the relay
    without all of its body): the pages are answered meanwhile, and the
    back end gives up on the stalled ones after a few seconds (the line is
    answered as an invalid request, the HTTP request not at all)."""
    c = box.client()
    c.login()
    halves = {"line": r"""'{"object":"session","method":"get"'""",
              "http": r"""'POST /ubus/ HTTP/1.1\r\nContent-Length: 80\r\n\r\n[{"jsonrpc"'"""}
    for name, half in halves.items():
        box.run("rm -f /tmp/stall-%s.*; cat > /tmp/stall-%s.lua <<'EOF'\n%sEOF\n"
                "lua5.1 /tmp/stall-%s.lua > /dev/null 2>&1 &"
                % (name, name, STALL % ((half,) + (name,) * 4), name))
        for _ in range(100):
            if box.file("/tmp/stall-%s.sent" % name) is not None:
                break
            time.sleep(0.02)
        time.sleep(0.2)
        start = time.time()
        assert c.rpc("session", "get", {})["result"][0] == 0
        assert c.rpc("cellular", "echo", {"n": 1})["result"] == [0, {"n": 1}]
        assert time.time() - start < 1.0, name
        out = None
        for _ in range(200):
            out = box.file("/tmp/stall-%s.out" % name)
            if out:
                break
            time.sleep(0.05)
        assert out and out.startswith("closed after "), (name, out)
        head, reply = out.split("\n", 1)
        assert 3.5 <= float(head.split()[2]) <= 8, (name, out)
        assert (json.loads(reply) == {"status": 1}) if name == "line" else (reply == ""), (name, out)


def test_a_pages_batch_is_answered_in_order(box):
    c = box.client()
    sid = c.login()

    def call(i, obj, method, args):
        return {"jsonrpc": "2.0", "id": i, "method": "call", "params": [sid, obj, method, args]}
    batch = [call(1, "cellular", "echo", {"n": 1}), call(2, "session", "get", {}), call(3, "cellular", "fail", {"status": 4}),
             call(4, "demo", "hello", {"name": "batch"}), call(5, "cellular", "sleep", {"ms": 1}),
             call(6, "nosuch", "thing", {}), call(7, "cellular", "big", {"bytes": 200000}),
             call(8, "file", "read", {"path": "/etc/shadow"})]
    r = c.request("/ubus/", json.dumps(batch).encode(), {"Content-Type": "application/json"}).json()
    assert [x["id"] for x in r] == list(range(1, 9))
    assert r[0]["result"] == [0, {"n": 1}]
    assert r[1]["result"][0] == 0 and r[1]["result"][1]["values"]["username"] == "root"
    assert r[2]["result"] == [4]
    assert r[3]["result"][1]["greeting"] == "hi"
    assert r[4]["error"]["code"] == -32002 and r[5]["error"]["code"] == -32002
    assert r[7]["result"] == [6], "a file outside the file grants"
    assert r[6]["result"] == [0, {"text": "x" * 200000}]


def test_bus_calls_take_the_open_connections_and_the_command_without_them(box):
    c = box.client()
    c.login()
    # with rpcd-buscall the `ubus` command is not needed
    box.run("chmod -x /usr/bin/ubus")
    try:
        assert c.rpc("cellular", "echo", {"via": "buscall"})["result"] == [0, {"via": "buscall"}], box.logs()
        # a slow call holds up no other
        slow = {}
        t = threading.Thread(target=lambda: slow.update(r=box.client().rpc("cellular", "defer", {"ms": 1500}, sid=c.sid())))
        t.start()
        time.sleep(0.2)
        start = time.time()
        assert c.rpc("cellular", "echo", {"n": 2})["result"] == [0, {"n": 2}]
        assert time.time() - start < 1.0
        t.join()
        assert slow["r"]["result"] == [0, {"deferred": True}]
    finally:
        box.run("chmod +x /usr/bin/ubus")
    # without it the back end runs the command
    pid = buscall_pid(box)
    assert pid, "rpcd-buscall runs in the sandbox"
    os.kill(pid, 15)
    assert c.rpc("cellular", "echo", {"via": "command"})["result"] == [0, {"via": "command"}]
