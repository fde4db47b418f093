"""The Auto Reboot pages over HTTP: the watchdog's rule list and rule page,
the scheduled reboot's instance list and instance page, what each save
leaves in the operator's pending changes and what Save & Apply commits and
announces."""

import re

import pytest

from fwtest.websandbox import location, submit
from pagesbox import PagesBox

RULES = "/cgi-bin/luci/admin/services/auto-reboot/ping-reboot"
INSTANCES = "/cgi-bin/luci/admin/services/auto-reboot/periodic-reboot"
RULE_DEFAULTS = {"enable": "0", "type": "ping", "action": "1", "time": "5", "time_out": "10",
                 "packet_size": "56", "retry": "2", "host": "8.8.8.8"}


@pytest.fixture()
def box():
    b = PagesBox(configs={"/etc/config/ping_reboot": "", "/etc/config/periodic_reboot": ""}).start()
    yield b
    b.stop()


@pytest.fixture()
def client(box):
    c = box.client()
    c.login()
    return c


def add_rule(box, c):
    before = set(box.sections(c.sid(), "ping_reboot", "ping_reboot"))
    r = submit(c, RULES, extra=[("cbi.cts.ping_reboot.ping_reboot.nil", "Add")])
    assert r.status == 200, r.text
    new = set(box.sections(c.sid(), "ping_reboot", "ping_reboot")) - before
    assert len(new) == 1
    return new.pop()


def test_menu_and_the_empty_rule_list(box, client):
    menu = client.get("/cgi-bin/luci/admin/menu").json()
    ar = menu["children"]["admin"]["children"]["services"]["children"]["auto-reboot"]
    assert ar["title"] == "Auto Reboot" and ar["order"] == 30
    assert [(k, v["title"], v["order"]) for k, v in sorted(ar["children"].items())] == \
        [("periodic-reboot", "Periodic Reboot", 2), ("ping-reboot", "Ping/Wget Reboot", 1)]
    r = client.get("/cgi-bin/luci/admin/services/auto-reboot")
    assert r.status == 200 and "Ping Reboot Settings" in r.text, "first child: the rule list"
    assert "This section displays Ping Reboot rules. Ping Reboot is a health" in r.text
    assert "This section contains no values yet" in r.text
    assert 'name="cbi.cts.ping_reboot.ping_reboot.nil" value="Add"' in r.text


def test_new_rule_listed_then_saved_with_the_defaults(box, client):
    sid = add_rule(box, client)
    assert box.section(client.sid(), "ping_reboot", sid) == {"enable": "0"}
    row = client.get(RULES).text
    row = row[row.index('data-sid="%s"' % sid):]
    cells = re.findall(r'<div id="cbid\.ping_reboot\.%s\.\w+">([^<]*)</div>' % sid, row)
    assert cells == ["-", "None", "-", "-", "-", "-"]
    assert 'name="cbi.cts.ping_reboot.ping_reboot.%s"' % sid in row, "add row suffix: the last rule"
    assert "auto-reboot/ping-reboot/%s" % sid in row, "edit button"

    page = RULES + "/" + sid
    text = client.get(page).text
    assert "Ping/Wget Reboot Settings" in text and "Back to Overview" in text
    # the browser's interval rule moves the hidden 1 minute to 5 minutes
    r = submit(client, page, {"cbid.ping_reboot.%s.time" % sid: "5"})
    assert r.status == 200 and "cbi-form-invalid" not in r.text, r.text
    assert box.section(client.sid(), "ping_reboot", sid) == RULE_DEFAULTS
    assert box.file("/etc/config/ping_reboot") == "", "Save keeps it pending"


def test_conditions_delete_hidden_options_and_validation(box, client):
    sid = add_rule(box, client)
    page, f = RULES + "/" + sid, "cbid.ping_reboot.%s." % sid
    submit(client, page, {f + "action": "2", f + "modem": "2", f + "time": "2"})
    s = box.section(client.sid(), "ping_reboot", sid)
    assert (s["action"], s["modem"], s["time"], s["packet_size"]) == ("2", "2", "2", "56")
    submit(client, page, {f + "type": "wget", f + "action": "3", f + "host": "http://example.com"})
    s = box.section(client.sid(), "ping_reboot", sid)
    assert "packet_size" not in s and "modem" not in s
    assert (s["type"], s["action"], s["host"]) == ("wget", "3", "http://example.com")
    for name, bad in (("host", "-gw"), ("host", ""), ("time_out", "0"), ("retry", "10000"), ("time", "7")):
        r = submit(client, page, {f + name: bad})
        assert "cbi-form-invalid" in r.text, (name, bad)
        assert box.section(client.sid(), "ping_reboot", sid) == s, "nothing of an invalid form kept"
    assert "Missing value: Host" in submit(client, page, {f + "host": ""}).text


def test_save_and_apply_commits_and_announces(box, client):
    sid = add_rule(box, client)
    f = "cbid.ping_reboot.%s." % sid
    r = submit(client, RULES + "/" + sid, {f + "enable": "1", f + "time": "15", f + "host": "127.0.0.1"}, apply=True)
    assert "Configuration has been applied." in r.text
    committed = box.file("/etc/config/ping_reboot")
    assert "option enable '1'" in committed and "option time '15'" in committed and "option host '127.0.0.1'" in committed
    assert '{"type":"config.change","data":{"package":"ping_reboot"}}' in box.file("/tmp/ubus-events.log")
    # the list shows the committed rule, and its checkbox writes both states
    row = client.get(RULES).text
    assert re.search(r'>Ping</div>.*>Reboot</div>.*>15</div>.*>10</div>.*>2</div>.*>127\.0\.0\.1</div>', row, re.S)
    submit(client, RULES, drop=[f + "enable"])
    assert box.section(client.sid(), "ping_reboot", sid)["enable"] == "0"


def test_rule_page_without_or_with_a_wrong_section_goes_to_the_list(box, client):
    r = client.get(RULES + "/nosuchrule")
    assert r.status == 302 and location(r).endswith("/admin/services/auto-reboot/ping-reboot")


def test_add_instance_lands_on_its_page_and_saves(box, client):
    r = submit(client, INSTANCES, extra=[("cbi.cts.periodic_reboot.reboot_instance.add", "Add")])
    assert r.status == 302, r.text
    sid = location(r).rsplit("/", 1)[1]
    assert location(r) == "/cgi-bin/luci/admin/services/auto-reboot/periodic-reboot/" + sid
    want = {"enable": "0", "action": "1", "hour": "12", "minute": "00", "days": "mon"}
    assert box.section(client.sid(), "periodic_reboot", sid) == want
    assert "gsmd get_modems {}" in box.file("/tmp/gsmd-calls.log"), "the list asked the modem manager"

    page = INSTANCES + "/" + sid
    text = client.get(page).text
    assert "Modify Reboot instance" in text
    assert '<option value="mon" selected="selected">Monday</option>' in text
    assert 'value="12:00"' in text
    submit(client, page)
    del want["enable"]
    assert box.section(client.sid(), "periodic_reboot", sid) == want, "cleared box deletes enable"

    f = "cbid.periodic_reboot.%s." % sid
    submit(client, page, {f + "time": "7:05", f + "days": ["mon", "fri"]})
    s = box.section(client.sid(), "periodic_reboot", sid)
    assert (s["hour"], s["minute"], s["days"]) == ("7", "05", "mon,fri") and "time" not in s
    row = client.get(INSTANCES).text
    assert ">Mon, Fri</div>" in row and ">7:05</div>" in row and ">Reboot</div>" in row
    for bad in ("24:00", "12:5", ""):
        assert "cbi-form-invalid" in submit(client, page, {f + "time": bad}).text, bad
    r = submit(client, page, drop=[f + "days"])
    assert "Missing value: Week Days" in r.text
    assert box.section(client.sid(), "periodic_reboot", sid) == s

    submit(client, page, {f + "enable": "1", f + "action": "2", f + "modem": "1"}, apply=True)
    committed = box.file("/etc/config/periodic_reboot")
    for opt in ("enable '1'", "action '2'", "modem '1'", "hour '7'", "minute '05'", "days 'mon,fri'"):
        assert "option " + opt in committed
    assert '"package":"periodic_reboot"' in box.file("/tmp/ubus-events.log")
    submit(client, page, {f + "action": "1"})
    assert "modem" not in box.section(client.sid(), "periodic_reboot", sid)
