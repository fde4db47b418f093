"""The web back end on the real system bus of this build: its objects
reachable with the `ubus` command, sessions shared with the pages, and page
calls relayed to other bus objects within the grants."""

import json
import time

import pytest

from fwtest import websandbox

ACL = {
    "fixture-cellular": {
        "description": "cellular status",
        "read": {"ubus": {"cellular": ["echo", "fail"], "demo": ["hello"]}},
    }
}


@pytest.fixture(scope="module")
def box():
    b = websandbox.Sandbox(bus=True, bus_objects=["cellular"], extra={
        "/usr/libexec/rpcd/demo": (websandbox.DEMO_PLUGIN, 0o755),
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
