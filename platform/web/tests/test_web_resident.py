"""The web server's resident process (luci-fastcgi) in the sandbox: it
answers the page engine and the file transfers without a program start
per request (the bus relay is the back end's, on its own socket), carries
nothing from one request to the next, serves a slow request and others at
the same time, moves large bodies both ways, sends a page's head before
the page is made, comes back when it dies and ends with the web server."""

import hashlib
import json
import os
import re
import signal
import socket
import threading
import time

import pytest

from fwtest import websandbox
from fwtest.proc import wait_until

CONTROLLER = """
module("luci.controller.resident", package.seeall)

local calls = 0

function index()
	entry({"admin", "resident", "state"}, call("action_state"))
	entry({"admin", "resident", "slow"}, call("action_slow"))
	entry({"admin", "resident", "pid"}, call("action_pid"))
	entry({"admin", "resident", "held"}, template("resident_held"))
end

-- what earlier requests could have left behind in this module and in the globals
function action_state()
	calls = calls + 1
	_G.resident_calls = (_G.resident_calls or 0) + 1
	luci.http.prepare_content("text/plain")
	luci.http.write(string.format("%d %d %s", calls, _G.resident_calls, tostring(luci.http.formvalue("v"))))
end

function action_pid()
	luci.http.prepare_content("text/plain")
	luci.http.write(tostring(require("posix.unistd").getpid()))
end

function action_slow()
	os.execute("sleep 2")
	luci.http.prepare_content("text/plain")
	luci.http.write("slow")
end
"""

# a page that is made only once the test lets it go on
HELD_PAGE = """<% local f = io.open("/tmp/held.fifo") f:read("*l") f:close() %>released
"""

ACL = {"fixture-transfer": {"description": "reading the uploaded image back",
                            "read": {"file": {"/tmp/firmware.bin": ["read"]}}}}

SYSTEM_PAGE = "/cgi-bin/luci/admin/system/system"


@pytest.fixture(scope="module")
def box():
    b = websandbox.Sandbox(extra={
        "/usr/lib/lua/luci/controller/resident.lua": CONTROLLER,
        "/usr/lib/lua/luci/view/resident_held.htm": HELD_PAGE,
        "/usr/share/rpcd/acl.d/fixture.json": json.dumps(ACL),
    }).start()
    # nothing may run the CGI programs: the resident process answers
    b.run("chmod -x /www/cgi-bin/luci /usr/libexec/uhttpd/cgi-io")
    yield b
    b.stop()


def processes(box):
    """(pid, parent, command line) of every process of the sandbox."""
    out, parent = [], {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                stat = open("/proc/%s/stat" % p).read()
                cmd = open("/proc/%s/cmdline" % p).read().replace("\0", " ").strip()
            except OSError:
                continue
            parent[int(p)] = (int(stat.rsplit(")", 1)[1].split()[1]), cmd)
    mine = {box.proc.pid}
    changed = True
    while changed:
        changed = False
        for pid, (ppid, _) in parent.items():
            if ppid in mine and pid not in mine:
                mine.add(pid)
                changed = True
    return [(pid, parent[pid][0], parent[pid][1]) for pid in mine if pid in parent]


def resident(box):
    """The web server's resident process (the copy of it waiting for the
    next connection, and those answering one, are its children)."""
    procs = processes(box)
    found = [p for p in procs if "luci-fastcgi" in p[2]]
    found = [p for p in found if p[1] not in [f[0] for f in found]]
    assert len(found) == 1, procs
    return found[0][0]


def waiting_copies(box, pid):
    return [p[0] for p in processes(box) if p[1] == pid and "luci-fastcgi" in p[2]]


def test_one_resident_process_answers_every_kind_of_request(box):
    c = box.client()
    sid = c.login()
    pid = resident(box)
    assert c.get("/cgi-bin/luci/admin/status/overview").status == 200
    assert c.post("/cgi-bin/cgi-download", {"sessionid": sid, "path": "/proc/mounts"}).status == 200
    assert c.get("/cgi-bin/luci/admin/nosuch").status == 404
    assert resident(box) == pid


def test_a_request_is_answered_by_the_copy_made_before_it(box):
    c = box.client()
    c.login()
    pid = resident(box)
    for _ in range(3):
        assert wait_until(5, lambda: len(waiting_copies(box, pid)) == 1)
        copy = waiting_copies(box, pid)[0]
        assert c.get("/cgi-bin/luci/admin/resident/pid").text == str(copy)
        # and the next one is made for the next connection
        assert wait_until(5, lambda: waiting_copies(box, pid) not in ([], [copy]))


def test_requests_share_no_state(box):
    c = box.client()
    c.login()
    assert c.get("/cgi-bin/luci/admin/resident/state?v=first").text == "1 1 first"
    assert c.get("/cgi-bin/luci/admin/resident/state").text == "1 1 nil"
    # one operator's pending change is not another's page, nor a later request's
    a, b = box.client(), box.client()
    a.login()
    b.login()
    sec = re.search(r'name="cbid\.system\.(cfg[0-9a-f]+)\.hostname"', a.get(SYSTEM_PAGE).text).group(1)
    r = a.post(SYSTEM_PAGE, [("token", a.token()), ("cbi.submit", "1"), ("cbid.system.%s.hostname" % sec, "pending-of-a")])
    assert "Changes have been saved" in r.text
    assert "pending-of-a" in a.get(SYSTEM_PAGE).text
    assert "pending-of-a" not in b.get(SYSTEM_PAGE).text
    assert b.rpc("uci", "changes")["result"][1]["changes"] == {}
    assert "pending-of-a" not in box.client().get("/cgi-bin/luci/").text


def test_a_slow_request_holds_up_no_other(box):
    c = box.client()
    c.login()
    slow = {}
    t = threading.Thread(target=lambda: slow.update(r=c.get("/cgi-bin/luci/admin/resident/slow")))
    t.start()
    time.sleep(0.3)
    start = time.time()
    assert c.get("/cgi-bin/luci/admin/status/overview").status == 200
    assert c.rpc("session", "get")["result"][0] == 0
    assert time.time() - start < 1.5
    t.join()
    assert slow["r"].text == "slow"


def test_large_bodies_both_ways(box):
    c = box.client()
    sid = c.login()
    data = os.urandom(3 * 1024 * 1024 + 12345)
    boundary = "resident-test-boundary"
    body = b"".join([
        b"--%s\r\nContent-Disposition: form-data; name=\"sessionid\"\r\n\r\n%s\r\n" % (boundary.encode(), sid.encode()),
        b"--%s\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\n/tmp/firmware.bin\r\n" % boundary.encode(),
        b"--%s\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"fw.bin\"\r\n"
        b"Content-Type: application/octet-stream\r\n\r\n" % boundary.encode(),
        data, b"\r\n--%s--\r\n" % boundary.encode()])
    r = c.request("/cgi-bin/cgi-upload", body, {"Content-Type": "multipart/form-data; boundary=" + boundary})
    assert r.status == 200, r.text
    assert r.json() == {"size": len(data), "checksum": hashlib.md5(data).hexdigest()}
    r = c.post("/cgi-bin/cgi-download", {"sessionid": sid, "path": "/tmp/firmware.bin"})
    assert r.status == 200 and r.body == data


def test_a_page_head_reaches_the_browser_before_the_page_is_made(box):
    # a browser starts on a page (its process, the style sheets and scripts
    # the head names) once it has the reply's head
    sid = box.client().login()
    assert box.run("rm -f /tmp/held.fifo && mkfifo /tmp/held.fifo").returncode == 0
    s = socket.create_connection(("127.0.0.1", box.port), timeout=5)
    released = False
    try:
        s.sendall(b"GET /cgi-bin/luci/admin/resident/held HTTP/1.1\r\nHost: router\r\nConnection: close\r\n"
                  b"Cookie: sysauth=%s\r\n\r\n" % sid.encode())
        got = b""
        while b"\r\n\r\n" not in got:
            data = s.recv(4096)
            assert data, got
            got += data
        assert got.startswith(b"HTTP/1.1 200 "), got
        assert b"released" not in got
        released = box.run("echo go > /tmp/held.fifo").returncode == 0
        assert released
        while True:
            data = s.recv(4096)
            if not data:
                break
            got += data
        assert b"released" in got
    finally:
        s.close()
        if not released:
            # a page still held is let go
            box.run("timeout 2 sh -c 'echo go > /tmp/held.fifo'")


def test_the_resident_process_comes_back_and_ends_with_the_server(box):
    c = box.client()
    c.login()
    pid = resident(box)
    assert wait_until(5, lambda: len(waiting_copies(box, pid)) == 1)
    copy = waiting_copies(box, pid)[0]
    os.kill(pid, signal.SIGKILL)
    # the copy waiting for a connection ends with its resident, and the
    # keeper starts a new resident
    assert wait_until(5, lambda: not os.path.exists("/proc/%d" % copy)), "ends with its resident"
    assert wait_until(5, lambda: c.get("/cgi-bin/luci/admin/status/overview").status == 200)
    again = resident(box)
    assert again != pid
    assert wait_until(5, lambda: len(waiting_copies(box, again)) == 1)
    copies = waiting_copies(box, again)
    server = [p for p in processes(box) if p[2].startswith("lighttpd")][0][0]
    os.kill(server, signal.SIGKILL)
    assert wait_until(5, lambda: not os.path.exists("/proc/%d" % again)), "ends when the web server is gone"
    assert wait_until(5, lambda: not any(os.path.exists("/proc/%d" % p) for p in copies))


def test_a_resident_whose_keeper_died_ends_the_web_server():
    # the service manager starts the web server again (with a new keeper)
    # when it ends; nothing would start the resident again otherwise
    b = websandbox.Sandbox().start()
    try:
        assert b.client().get("/cgi-bin/luci/").status in (200, 403)
        pid = resident(b)
        keeper = [p for p in processes(b) if p[0] == pid][0][1]
        server = [p for p in processes(b) if p[0] == keeper][0][1]
        assert [p[2] for p in processes(b) if p[0] == server][0].startswith("lighttpd")
        os.kill(keeper, signal.SIGKILL)
        assert wait_until(5, lambda: not os.path.exists("/proc/%d" % pid)), "the resident ends"
        assert wait_until(5, lambda: not any(p[0] == server for p in processes(b))), "and the web server with it"
    finally:
        b.stop()
