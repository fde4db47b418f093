"""The web interface over HTTP without a browser: login and sessions, the
request token, form saves, the bus relay and its grants, file transfer,
escaping of configuration values."""

import json
import re

import pytest

from fwtest import websandbox

SYSTEM_PAGE = "/cgi-bin/luci/admin/system/system"

ACL = {
    "fixture-demo": {
        "description": "demo plugin",
        "read": {"ubus": {"demo": ["hello", "broken"]}},
    }
}


@pytest.fixture(scope="module")
def box():
    b = websandbox.Sandbox(extra={
        "/usr/libexec/rpcd/demo": (websandbox.DEMO_PLUGIN, 0o755),
        "/usr/share/rpcd/acl.d/fixture.json": json.dumps(ACL),
    }).start()
    yield b
    b.stop()


def system_section(box, client):
    m = re.search(r'name="cbid\.system\.(cfg[0-9a-f]+)\.hostname"', client.get(SYSTEM_PAGE).text)
    assert m, "form shows the system section"
    return m.group(1)


def test_login_wrong_password_and_logout(box):
    c = box.client()
    r = c.get("/cgi-bin/luci/admin/status/overview")
    assert r.status == 403 and 'name="luci_password"' in r.text
    r = c.post("/cgi-bin/luci/admin", {"luci_username": "root", "luci_password": "wrong"})
    assert r.status == 403 and "Invalid username and/or password" in r.text
    assert c.sid() is None
    sid = c.login()
    assert re.fullmatch(r"[0-9a-f]{32}", sid)
    r = c.get("/cgi-bin/luci/admin/status/overview")
    assert r.status == 200 and r.text.count("<html") == 1 and "Not Found" not in r.text
    assert c.rpc("system", "board")["result"][0] == 0
    r = c.get("/cgi-bin/luci/admin/logout")
    assert r.status == 302
    assert c.rpc("system", "board", sid=sid)["error"]["code"] == -32002, "session gone after logout"
    assert c.get("/cgi-bin/luci/admin/status/overview").status == 403


def test_post_without_the_sessions_token_is_refused(box):
    c = box.client()
    c.login()
    sec = system_section(box, c)
    before = box.file("/etc/config/system")
    form = [("cbi.submit", "1"), ("cbi.apply", "Save & Apply"), ("cbid.system.%s.hostname" % sec, "forged")]
    for extra in ([], [("token", "0" * 32)]):
        r = c.post(SYSTEM_PAGE, form + extra)
        assert r.status == 403 and "Invalid token" in r.text
    other = box.client()
    other.login()
    r = c.post(SYSTEM_PAGE, form + [("token", other.token())])
    assert r.status == 403, "another session's token does not count"
    assert box.file("/etc/config/system") == before
    assert "forged" not in json.dumps(c.rpc("uci", "changes"))


def test_save_then_save_and_apply(box):
    c = box.client()
    c.login()
    sec = system_section(box, c)
    tok = c.token()
    r = c.post(SYSTEM_PAGE, [("token", tok), ("cbi.submit", "1"), ("cbid.system.%s.hostname" % sec, "saved-only"),
                             ("cbid.system.%s.log_size" % sec, "64"), ("cbid.system.%s.conloglevel" % sec, "7")])
    assert r.status == 200 and "Changes have been saved" in r.text
    assert "saved-only" not in box.file("/etc/config/system")
    changes = c.rpc("uci", "changes")["result"][1]["changes"]
    assert ["set", sec, "hostname", "saved-only"] in changes["system"]
    # pending changes belong to this session only
    other = box.client()
    other.login()
    assert "system" not in (other.rpc("uci", "changes")["result"][1]["changes"] or {})
    box.run("rm -f /tmp/ubus-events.log")
    r = c.post(SYSTEM_PAGE, [("token", tok), ("cbi.submit", "1"), ("cbi.apply", "Save & Apply"),
                             ("cbid.system.%s.hostname" % sec, "applied-host"), ("cbid.system.%s.log_size" % sec, "")])
    assert r.status == 200 and "Configuration has been applied" in r.text
    conf = box.file("/etc/config/system")
    assert "option hostname 'applied-host'" in conf
    assert "log_size" not in conf, "emptied text field deletes the option"
    assert box.file("/tmp/ubus-events.log").strip() == '{"type":"config.change","data":{"package":"system"}}'


def test_invalid_value_is_reported_and_not_applied(box):
    c = box.client()
    c.login()
    sec = system_section(box, c)
    before = box.file("/etc/config/system")
    r = c.post(SYSTEM_PAGE, [("token", c.token()), ("cbi.submit", "1"), ("cbi.apply", "1"),
                             ("cbid.system.%s.hostname" % sec, "-bad-"), ("cbid.system.%s.description" % sec, "ok")])
    assert r.status == 200
    assert "One or more fields contain invalid values" in r.text
    assert 'cbi-value-error' in r.text
    assert box.file("/etc/config/system") == before
    r = c.post(SYSTEM_PAGE, [("token", c.token()), ("cbi.submit", "1"), ("cbid.system.%s.hostname" % sec, "")])
    assert "Missing value" in r.text


def test_configuration_values_are_escaped(box):
    c = box.client()
    c.login()
    sec = system_section(box, c)
    evil = '"><script>alert(1)</script>'
    r = c.post(SYSTEM_PAGE, [("token", c.token()), ("cbi.submit", "1"), ("cbid.system.%s.description" % sec, evil)])
    assert r.status == 200
    page = c.get(SYSTEM_PAGE).text
    assert "<script>alert(1)" not in page
    assert "&#34;&#62;&#60;script&#62;alert(1)" in page


def test_relay_grants(box):
    root, viewer = box.client(), box.client()
    root.login()
    viewer.login("viewer", "view")
    # read-only login: reading allowed, writing is not granted
    assert viewer.rpc("uci", "get", {"config": "system"})["result"][0] == 0
    assert viewer.rpc("uci", "set", {"config": "system", "section": "x", "values": {}})["error"]["code"] == -32002
    # a bus grant does not extend to paths or packages the rules leave out
    assert root.rpc("file", "read", {"path": "/etc/shadow"})["result"] == [6]
    assert root.rpc("file", "read", {"path": "/www/luci-static/resources/view/status/include/../../../../../../etc/shadow"})["result"][0] != 0
    assert viewer.rpc("uci", "get", {"config": "rpcd"})["result"] == [6]
    # objects nobody was granted, and the session nobody logged in to
    assert root.rpc("nosuch", "thing")["error"]["code"] == -32002
    anon = box.client()
    assert anon.rpc("system", "board")["error"]["code"] == -32002
    assert anon.rpc("session", "login", {"username": "root", "password": "x"})["result"] == [6]
    assert anon.rpc("session", "login", {"username": "root", "password": websandbox.PASSWORD})["result"][0] == 0


def test_relay_protocol(box):
    c = box.client()
    sid = c.login()
    batch = [{"jsonrpc": "2.0", "id": 7, "method": "call", "params": [sid, "system", "board", {}]},
             {"jsonrpc": "2.0", "id": 8, "method": "call", "params": [sid, "uci", "set", "bad"]},
             {"jsonrpc": "2.0", "id": 9, "method": "frobnicate", "params": [sid]},
             {"id": 10, "method": "call"}]
    r = c.request("/ubus/", json.dumps(batch).encode(), {"Content-Type": "application/json"}).json()
    assert [x["id"] for x in r] == [7, 8, 9, 10]
    assert r[0]["result"][0] == 0 and "hostname" in r[0]["result"][1]
    assert r[1]["error"]["code"] == -32602
    assert r[2]["error"]["code"] == -32601
    assert r[3]["error"]["code"] == -32600
    r = c.request("/ubus/", b"{not json", {"Content-Type": "application/json"}).json()
    assert r["error"]["code"] == -32700
    assert c.request("/ubus/").status == 405


def test_exec_plugin(box):
    c = box.client()
    sid = c.login()
    r = c.rpc("demo", "hello", {"name": "x"})["result"]
    assert r[0] == 0 and r[1]["greeting"] == "hi"
    assert r[1]["input"]["name"] == "x"
    assert r[1]["input"]["ubus_rpc_session"] == sid, "plugin learns the caller's session"
    assert c.rpc("demo", "broken")["result"][0] != 0, "output that is not JSON is an error"
    assert c.rpc("demo", "missing")["error"]["code"] == -32002


def test_file_download_follows_file_grants(box):
    c = box.client()
    sid = c.login()
    r = c.post("/cgi-bin/cgi-download", {"sessionid": sid, "path": "/proc/mounts", "filename": "m.txt"})
    assert r.status == 200 and 'filename="m.txt"' in r.headers["Content-Disposition"]
    assert c.post("/cgi-bin/cgi-download", {"sessionid": sid, "path": "/etc/shadow"}).status == 403
    assert c.post("/cgi-bin/cgi-download", {"sessionid": "0" * 32, "path": "/proc/mounts"}).status == 403


def test_static_files_and_start_page(box):
    c = box.client()
    r = c.get("/luci-static/resources/luci.js")
    assert r.status == 200 and "javascript" in r.headers["Content-Type"]
    assert c.get("/luci-static/bootstrap/cascade.css").headers["Content-Type"].startswith("text/css")
    r = c.get("/")
    assert r.status == 200 and "cgi-bin/luci/" in r.text


@pytest.mark.parametrize("media, expect", [
    ("/luci-static/fixture", "fixture-theme-header"),
    ("/luci-static/missing", "/luci-static/bootstrap/cascade.css"),
    ("/luci-static/..", "/luci-static/bootstrap/cascade.css"),
])
def test_theme_from_mediaurlbase_with_fallback(box, media, expect):
    box.run("mkdir -p /usr/lib/lua/luci/view/themes/fixture && "
            "echo '<html><body>fixture-theme-header' > /usr/lib/lua/luci/view/themes/fixture/header.htm && "
            "echo '</body></html>' > /usr/lib/lua/luci/view/themes/fixture/footer.htm && "
            "sed -i \"s|option mediaurlbase .*|option mediaurlbase '%s'|\" /etc/config/luci" % media)
    try:
        r = box.client().get("/cgi-bin/luci/")
        assert r.status == 403 and expect in r.text
    finally:
        box.run("sed -i \"s|option mediaurlbase .*|option mediaurlbase '/luci-static/bootstrap'|\" /etc/config/luci")


def test_session_time_out_slides_with_use(box):
    import time
    c = box.client()
    r = c.rpc("session", "login", {"username": "root", "password": websandbox.PASSWORD, "timeout": 2}, sid="0" * 32)
    sid = r["result"][1]["ubus_rpc_session"]
    for _ in range(3):
        time.sleep(1)
        assert c.rpc("system", "board", sid=sid)["result"][0] == 0, "each use extends the session"
    time.sleep(2.5)
    assert c.rpc("system", "board", sid=sid)["error"]["code"] == -32002, "idle past its time-out"
