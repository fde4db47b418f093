"""The Modbus gateway and serial server pages over HTTP with the shipped
packages: what the pages show, what a save writes or keeps, the proxy
sections added and refused values."""

import re

import pytest

from fwtest.websandbox import cbid, submit
from pagesbox import PagesBox

GATEWAY = "/cgi-bin/luci/admin/services/rtutcp"
SER2NET = "/cgi-bin/luci/admin/services/ser2net/ser2net_master"


@pytest.fixture(scope="module")
def box():
    b = PagesBox().start()
    yield b
    b.stop()


@pytest.fixture()
def client(box):
    c = box.client()
    c.login()
    return c


def selected(text, name):
    """The option a select shows: the one marked, else its first."""
    m = re.search(r'<select[^>]*name="%s".*?</select>' % re.escape(name), text, re.S)
    assert m, name
    marked = re.findall(r'<option value="([^"]*)" selected="selected">([^<]*)<', m.group(0))
    return marked[0] if marked else re.search(r'<option value="([^"]*)"[^>]*>([^<]*)<', m.group(0)).groups()


def value(text, name):
    m = re.search(r'name="%s" id="[^"]*" value="([^"]*)"' % re.escape(name), text)
    return m.group(1) if m else None


def checked(text, name):
    return re.search(r'name="%s" id="[^"]*" value="1" checked="checked"' % re.escape(name), text) is not None


def test_menu_entries(client):
    services = client.get("/cgi-bin/luci/admin/menu").json()["children"]["admin"]["children"]["services"]["children"]
    assert (services["rtutcp"]["title"], services["rtutcp"]["order"]) == ("Modbus RTU To TCP", 2)
    s2n = services["ser2net"]
    assert (s2n["title"], s2n["order"], s2n["action"]["type"]) == ("Ser2Net", 9, "firstchild")
    assert (s2n["children"]["ser2net_master"]["title"], s2n["children"]["ser2net_master"]["order"]) == ("Ser2Net", 10)
    assert "Proxy" in client.get("/cgi-bin/luci/admin/services/ser2net").text, "first child"


def test_gateway_shipped_file_first_save_and_cleared_port(box, client):
    text = client.get(GATEWAY).text
    sid = cbid(text, "modbus-rtu-to-tcp", "ttyport")[0]
    f = "cbid.modbus-rtu-to-tcp.%s." % sid
    assert "Modbus RTU To TCP Configuration" in text and "Enable/ Disable" in text
    assert not checked(text, "cbid.modbus-rtu-to-tcp.global.enabled")
    assert selected(text, f + "ttyport") == ("/dev/ttyS0", "Serial Port 1"), "/dev/tnt1 is no choice"
    assert selected(text, f + "trxcntl") == ("0", "ADDC")
    assert (value(text, f + "serverport"), value(text, f + "maxconn"), value(text, f + "maxtry")) == ("1502", "32", "3")
    assert "dbglvl" not in text and "logname" not in text
    submit(client, GATEWAY)
    changes = box.uci(client.sid(), "changes modbus-rtu-to-tcp")
    assert sorted(changes.split()) == sorted(["modbus-rtu-to-tcp.global.enabled='0'",
                                              "modbus-rtu-to-tcp.%s.ttyport='/dev/ttyS0'" % sid]), changes
    submit(client, GATEWAY, {f + "serverport": "", f + "conntimeout": "-5"}, apply=True)
    conf = box.file("/etc/config/modbus-rtu-to-tcp")
    assert "serverport" not in conf and "option conntimeout '-5'" in conf and "option dbglvl '2'" in conf
    assert '"package":"modbus-rtu-to-tcp"' in box.file("/tmp/ubus-events.log")
    assert value(client.get(GATEWAY).text, f + "serverport") == "502", "the default shows again"
    for name, bad in (("maxconn", "0"), ("maxconn", "33"), ("maxtry", "4"), ("serveraddr", "1.2.3"),
                      ("serverport", "65536"), ("respwait", "1.5")):
        r = submit(client, GATEWAY, {f + name: bad})
        assert "cbi-form-invalid" in r.text, (name, bad)
    assert box.uci(client.sid(), "changes modbus-rtu-to-tcp") == ""


def test_ser2net_shipped_file_shown(client):
    text = client.get(SER2NET).text
    ctl, dflt, proxy = (cbid(text, "ser2net", o)[0] for o in ("host", "speed", "timeout"))
    assert not checked(text, "cbid.ser2net.global.enabled")
    assert not checked(text, "cbid.ser2net.%s.enabled" % ctl)
    d = "cbid.ser2net.%s." % dflt
    assert value(text, d + "speed") == "115200"
    assert [selected(text, d + o)[1] for o in ("databits", "parity", "stopbits", "local", "remctl")] == \
        ["8", "None", "1", "false", "false"]
    p = "cbid.ser2net.%s." % proxy
    assert checked(text, p + "enabled")
    assert (value(text, p + "port"), value(text, p + "timeout")) == ("2502", "0")
    assert [selected(text, p + o)[1] for o in ("protocol", "device", "baudrate")] == ["telnet", "Serial 1", "9600"]
    assert 'name="cbi.rts.ser2net.%s"' % proxy in text and 'name="cbi.cts.ser2net.proxy.add"' in text


def test_ser2net_added_proxy_defaults_and_refused_values(box, client):
    before = set(box.sections(client.sid(), "ser2net", "proxy"))
    submit(client, SER2NET, extra=[("cbi.cts.ser2net.proxy.add", "Add")])
    (new,) = set(box.sections(client.sid(), "ser2net", "proxy")) - before
    assert box.section(client.sid(), "ser2net", new) == {
        "enabled": "1", "port": "502", "timeout": "10", "baudrate": "115200", "databits": "8", "parity": "none",
        "stopbits": "1"}
    submit(client, SER2NET)
    assert box.section(client.sid(), "ser2net", new) == {
        "enabled": "1", "port": "502", "timeout": "10", "baudrate": "115200", "databits": "8", "parity": "none",
        "stopbits": "1", "protocol": "telnet", "device": "/dev/ttyS0"}
    p = "cbid.ser2net.%s." % new
    for name, bad in (("timeout", "31"), ("port", "70000")):
        assert "cbi-form-invalid" in submit(client, SER2NET, {p + name: bad}).text, name
    submit(client, SER2NET, extra=[("cbi.rts.ser2net." + new, "Delete")])
    assert new not in box.sections(client.sid(), "ser2net", "proxy")


def test_ser2net_default_without_local_and_remctl(box, client):
    box.run("uci -q delete ser2net.@default[0].local; uci -q delete ser2net.@default[0].remctl; uci commit ser2net")
    text = client.get(SER2NET).text
    d = "cbid.ser2net.%s." % cbid(text, "ser2net", "speed")[0]
    assert selected(text, d + "local")[1] == "true" and selected(text, d + "remctl")[1] == "true"
    submit(client, SER2NET, apply=True)
    conf = box.file("/etc/config/ser2net")
    assert "option local 'true'" in conf and "option remctl 'true'" in conf
    assert '"package":"ser2net"' in box.file("/tmp/ubus-events.log")
