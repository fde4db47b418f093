"""Menu building over HTTP: entries of the menu description files that
depend on a file (evaluated when the tree is built and cached), controller
entries (declared at every request), access-group dependencies, the index
cache and its removal, the not-found page."""

import json
import re

import pytest

from fwtest import websandbox
from fwtest.websandbox import has, menu

MENU = {
    "admin/status/processes": {
        "title": "Processes", "order": 6,
        "action": {"type": "template", "path": "fixture/page"},
        "depends": {"fs": {"/var/advanced_menu": "file"}},
    },
    "admin/status/secret": {
        "title": "Secret", "order": 7,
        "action": {"type": "template", "path": "fixture/page"},
        "depends": {"acl": ["fixture-secret"]},
    },
}

CONTROLLER = """
module("luci.controller.fixture", package.seeall)
local fs = require "nixio.fs"

function index()
	entry({"admin", "status", "hello"}, call("action_hello"), "Hello", 50)
	-- follows the flag at every request
	if fs.access("/var/advanced_menu") then
		entry({"admin", "network", "switch"}, template("fixture/page"), "Switch", 20)
	end
	entry({"admin", "status", "rules"}, arcombine(call("action_list"), call("action_edit")), "Rules", 60).leaf = true
	entry({"admin", "status", "forms"}, arcombine(cbi("fixture/list"), cbi("fixture/edit")), "Forms", 70).leaf = true
end

function action_hello()
	luci.http.prepare_content("application/json")
	luci.http.write_json({ hello = true })
end

function action_list() luci.http.write("list") end
function action_edit(name) luci.http.write("edit:" .. tostring(name)) end
"""

EDIT_MODEL = """
local name = arg[1]
if not luci.model.uci.cursor_shared():get("system", name) then
	luci.http.redirect(luci.dispatcher.build_url("admin/status/forms"))
	return
end
local m = Map("system", "Edit " .. name)
m.redirect = luci.dispatcher.build_url("admin/status/forms")
local s = m:section(NamedSection, name, "system")
s:option(Value, "hostname", "Hostname")
return m
"""

LIST_MODEL = """
local m = Map("system", "List")
local s = m:section(TypedSection, "system", "Systems")
s.template = "cbi/tblsection"
s.extedit = luci.dispatcher.build_url("admin/status/forms/%s")
s:option(DummyValue, "hostname", "Hostname")
return m
"""

ACL = {"fixture-secret": {"description": "secret", "read": {"ubus": {"demo": ["x"]}}}}

RPCD = """config login
	option username 'root'
	option password '$p$root'
	list read '*'
	list write '*'

config login
	option username 'viewer'
	option password '$p$viewer'
	list read 'luci-*'
"""


@pytest.fixture()
def box():
    b = websandbox.Sandbox(extra={
        "/usr/share/luci/menu.d/fixture.json": json.dumps(MENU),
        "/usr/lib/lua/luci/controller/fixture.lua": CONTROLLER,
        "/usr/lib/lua/luci/view/fixture/page.htm": "<%+header%><p id=fixture>fixture page</p><%+footer%>",
        "/usr/share/rpcd/acl.d/fixture.json": json.dumps(ACL),
        "/usr/lib/lua/luci/model/cbi/fixture/edit.lua": EDIT_MODEL,
        "/usr/lib/lua/luci/model/cbi/fixture/list.lua": LIST_MODEL,
    }).start()
    b.run("cat > /etc/config/rpcd <<'EOF'\n" + RPCD + "EOF")
    yield b
    b.stop()


def test_file_dependency_follows_the_cache_controller_follows_at_once(box):
    c = box.client()
    c.login()
    assert c.get("/cgi-bin/luci/admin/status/processes").status == 404
    assert "Not Found" in c.get("/cgi-bin/luci/admin/status/processes").text
    t = menu(c)
    assert not has(t, "status", "processes") and not has(t, "network", "switch")
    assert has(t, "status", "hello")

    box.run("touch /var/advanced_menu")
    t = menu(c)
    assert has(t, "network", "switch"), "controller entry at the next request"
    assert c.get("/cgi-bin/luci/admin/network/switch").status == 200
    assert not has(t, "status", "processes"), "menu file entry waits for the cache"
    assert c.get("/cgi-bin/luci/admin/status/processes").status == 404

    box.run("rm -rf /tmp/luci-*")
    assert has(menu(c), "status", "processes")
    r = c.get("/cgi-bin/luci/admin/status/processes")
    assert r.status == 200 and "fixture page" in r.text
    assert c.get("/cgi-bin/luci/admin/status/hello").status == 200, "logins survive the cache removal"


def test_directory_at_the_flag_path(box):
    c = box.client()
    c.login()
    box.run("mkdir -p /var/advanced_menu; rm -rf /tmp/luci-*")
    t = menu(c)
    assert has(t, "network", "switch")
    assert not has(t, "status", "processes")


def test_access_group_dependency_per_login(box):
    root, viewer = box.client(), box.client()
    root.login()
    viewer.login("viewer", "view")
    assert has(menu(root), "status", "secret")
    assert root.get("/cgi-bin/luci/admin/status/secret").status == 200
    assert not has(menu(viewer), "status", "secret")
    assert viewer.get("/cgi-bin/luci/admin/status/secret").status == 404


def test_dispatch_rules(box):
    c = box.client()
    assert c.get("/cgi-bin/luci/admin/menu").status == 403, "menu tree only for a logged-in operator"
    c.login()
    assert c.get("/cgi-bin/luci/admin/status/hello").json() == {"hello": True}
    assert c.get("/cgi-bin/luci/admin/status/rules").text == "list"
    assert c.get("/cgi-bin/luci/admin/status/rules/r1").text == "edit:r1"
    assert c.get("/cgi-bin/luci/admin/nothing/here").status == 404
    assert c.get("/cgi-bin/luci/admin/status/hello/extra").status == 404, "no arguments for a non-leaf"
    # firstchild: the lowest order child
    r = c.get("/cgi-bin/luci/admin/status")
    assert r.status == 200 and "admin/status/overview" in r.text


def test_form_list_and_edit_pages(box):
    c = box.client()
    c.login()
    r = c.get("/cgi-bin/luci/admin/status/forms")
    assert r.status == 200 and "cbi-section-table" in r.text and "QT58" in r.text
    m = re.search(r"location.href='(/cgi-bin/luci/admin/status/forms/(cfg[0-9a-f]+))'", r.text)
    assert m, "edit button of the row"
    r = c.get(m.group(1))
    assert r.status == 200 and "Edit " + m.group(2) in r.text and "Back to Overview" in r.text
    assert r.text.count("<html") == 1
    r = c.get("/cgi-bin/luci/admin/status/forms/nosuch")
    assert r.status == 302 and r.headers["Location"] == "/cgi-bin/luci/admin/status/forms"
    assert r.body == b"", "the model's redirect is the whole answer"
