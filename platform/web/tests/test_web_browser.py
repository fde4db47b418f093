"""The web interface in headless Chromium against the sandboxed server:
log in, watch the status overview refresh, change a value on a form page,
Save & Apply, find it committed. Screenshots are kept as artefacts."""

import json
import os
import subprocess

from fwtest import BUILD, browser, websandbox

HERE = os.path.dirname(os.path.abspath(__file__))
ARTEFACTS = os.path.join(BUILD, "artefacts", "web")


def run_flow(script, *args, timeout=120):
    """Runs a browser script of this folder; returns what it saw."""
    out = subprocess.run(["node", os.path.join(HERE, script)] + list(args),
                         capture_output=True, text=True, timeout=timeout, env=browser.env())
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


@browser.needed
def test_login_overview_form_apply():
    box = websandbox.Sandbox().start()
    try:
        os.makedirs(ARTEFACTS, exist_ok=True)
        seen = run_flow("browser_flow.js", box.url(""), websandbox.PASSWORD, ARTEFACTS)
        assert "exception" not in seen, json.dumps(seen, indent=1)
        assert seen["login_form"]
        assert seen["sections"][:2] == ["System", "Memory"], seen["sections"]
        assert "Hostname" in seen["overview_text"] and "Load Average" in seen["overview_text"]
        assert seen["includes_visible"]
        assert "Auto Refresh: on" in seen["indicator"]
        assert "Status" in seen["menu"] and "System" in seen["menu"]
        assert 3000 <= seen["refresh_ms"] <= 9000, "refreshed at the poll interval"
        assert len(seen["refresh_relay"]) == 1 and "system.info" in seen["refresh_relay"][0], seen["refresh_relay"]
        first = seen["first_relay"]
        assert len(first) == 1 and "system.info" in first[0] and "uci.changes" in first[0], first
        rt = seen["runtime"]
        assert rt["ping_self"] is True and rt["ping_dead"] is False
        assert rt["format"] == "a|3|1.23|00042|1d 1h 1m 1s|&#60;b&#62;"
        assert rt["elem"] == "&lt;i&gt;text&lt;/i&gt;<span>y</span>", "text children stay text"
        assert rt["resolved"] == "fallback" and rt["denied"] == "refused"
        assert rt["unknown_type"] is None, "a type the browser does not know drops the whole check"
        assert rt["known_types"] == [True, False, False]
        assert seen["invalid_while_typing"] and seen["valid_after"]
        assert "Auto Refresh: off" in seen["indicator_off"] and "Auto Refresh: on" in seen["indicator_on"]
        # the new description and the select's shown default, written at its first save
        assert seen["changes_indicator"] == "Unsaved Changes: 2"
        assert seen["hostname_before"] == "QT58"
        assert seen["port_hidden_before"] and seen["port_visible_after"]
        assert "Configuration has been applied" in seen["applied_text"]
        assert seen["hostname_after"] == "browser-host"
        conf = box.file("/etc/config/system")
        assert "option hostname 'browser-host'" in conf
        assert "option log_ip '10.0.0.9'" in conf
        assert "option description 'saved first'" in conf, "Save & Apply applies what was saved before"
        assert "option conloglevel '7'" in conf
        # the zone's name and the TZ text that the system service puts in /etc/TZ
        assert "option zonename 'Europe/Berlin'" in conf
        assert "option timezone 'CET-1CEST,M3.5.0,M10.5.0/3'" in conf
        assert '"package":"system"' in box.file("/tmp/ubus-events.log")
        assert seen["interfaces"] == ["lan", "wan"]
        assert "192.168.1.1/24" in seen["lan_text"]
        for name in ("login.png", "overview.png", "form.png", "applied.png", "interfaces.png"):
            assert os.path.getsize(os.path.join(ARTEFACTS, name)) > 1000
        assert not seen["errors"], seen["errors"]
    finally:
        box.stop()


POLL_CONTROLLER = """
module("luci.controller.poller", package.seeall)
function index()
	entry({"admin", "status", "poller"}, template("fixture/poller"), "Poller", 90)
	entry({"admin", "status", "polljson"}, call("action_json"))
end
function action_json()
	luci.http.prepare_content("application/json")
	luci.http.write_json("<b>bold?</b> line 1")
end
"""

POLL_PAGE = """<%+header%>
<div id="box">Collecting data...</div>
<script>
XHR.poll(1, '<%=url("admin/status/polljson")%>', null, function(x, json) {
	var box = document.getElementById('box');
	box.setAttribute('data-polls', String(+(box.getAttribute('data-polls') || 0) + 1));
	if (typeof json == 'string') box.textContent = json;
});
</script>
<%+footer%>
"""


@browser.needed
def test_status_box_polling():
    box = websandbox.Sandbox(extra={
        "/usr/lib/lua/luci/controller/poller.lua": POLL_CONTROLLER,
        "/usr/lib/lua/luci/view/fixture/poller.htm": POLL_PAGE,
    }).start()
    try:
        os.makedirs(ARTEFACTS, exist_ok=True)
        seen = run_flow("browser_poll.js", box.url(""), websandbox.PASSWORD)
        assert "exception" not in seen, seen
        assert int(seen["polls"]) >= 2
        assert seen["text"] == "<b>bold?</b> line 1"
        assert "<b>" not in seen["html"], "the reply is shown as text"
    finally:
        box.stop()


JSFORM_VIEW = """'use strict';
'require view';
'require form';

return view.extend({
	render: function() {
		var m = new form.Map('system', 'Browser form');
		var s = m.section(form.TypedSection, 'system', 'Properties');
		s.anonymous = true;
		s.tab('general', 'General');
		var o = s.taboption('general', form.Value, 'hostname', 'Hostname');
		o.datatype = 'hostname';
		o.rmempty = false;
		s.taboption('general', form.Value, 'log_ip', 'Log server');
		o = s.taboption('general', form.Value, 'log_port', 'Log port');
		o.datatype = 'port';
		o.depends('log_ip', true);
		o = s.taboption('general', form.Flag, 'ttylogin', 'Login on the console');
		o.rmempty = false;
		o = s.taboption('general', form.ListValue, 'conloglevel', 'Log level');
		o.value('7', 'Info');
		o.value('8', 'Debug');
		o.default = '8';
		o = s.option(form.Value, '_lang', 'Language');
		o.uciconfig = 'luci';
		o.ucisection = 'main';
		o.ucioption = 'lang';
		return m.render();
	}
});
"""


@browser.needed
def test_browser_side_form():
    box = websandbox.Sandbox(extra={
        "/www/luci-static/resources/view/fixture/jsform.js": JSFORM_VIEW,
        "/usr/share/luci/menu.d/fixture.json": json.dumps({"admin/system/jsform": {
            "title": "Browser form", "order": 99, "action": {"type": "view", "path": "fixture/jsform"}}}),
    }).start()
    try:
        os.makedirs(ARTEFACTS, exist_ok=True)
        seen = run_flow("browser_jsform.js", box.url(""), websandbox.PASSWORD, os.path.join(ARTEFACTS, "jsform.png"))
        assert "exception" not in seen, json.dumps(seen, indent=1)
        assert seen["hostname"] == "QT58" and seen["lang"] == "auto"
        assert seen["level"] == "8", "select shows its default when nothing is stored"
        assert seen["port_hidden"] and seen["port_shown"]
        assert seen["invalid_marked"] and "Invalid value" in seen["error_text"]
        assert seen["hostname_after"] == "js-host"
        conf = box.file("/etc/config/system")
        for line in ("option hostname 'js-host'", "option log_ip '10.1.1.1'", "option log_port '5514'",
                     "option ttylogin '1'", "option conloglevel '8'"):
            assert line in conf, conf
        assert "option lang 'en'" in box.file("/etc/config/luci")
        events = box.file("/tmp/ubus-events.log")
        assert '"package":"system"' in events and '"package":"luci"' in events
        assert not seen["errors"], seen["errors"]
    finally:
        box.stop()


QMI_PROTO = """'use strict';
'require form';
'require network';

return network.registerProtocol('qmi', {
	getI18n: function() { return 'QMI Cellular'; },
	renderFormOptions: function(s) {
		var o = s.taboption('general', form.ListValue, 'roaming', 'Roaming');
		o.value('255', 'Auto');
		o.value('1', 'Disable');
		o.value('2', 'Enable');
		o.default = '255';
	}
});
"""

CELL_NETWORK = websandbox.NETWORK_CONF + """
config interface 'LTE1'
	option proto 'qmi'
	option device '/dev/cdc-wdm0'

config interface 'LTE2'
	option proto 'qmi'
	option device '/dev/cdc-wdm1'
	option roaming '1'
"""


@browser.needed
def test_protocol_fields_in_the_interface_dialog():
    box = websandbox.Sandbox(extra={
        "/www/luci-static/resources/protocol/qmi.js": QMI_PROTO,
        "/etc/config/network": CELL_NETWORK,
    }).start()
    try:
        os.makedirs(ARTEFACTS, exist_ok=True)
        seen = run_flow("browser_proto.js", box.url(""), websandbox.PASSWORD, os.path.join(ARTEFACTS, "interface-dialog.png"))
        assert "exception" not in seen, json.dumps(seen, indent=1)
        assert "QMI Cellular" in seen["proto_label"]
        assert seen["lte1"] == "255" and seen["lte2"] == "1"
        assert seen["labels"] == ["Auto", "Disable", "Enable"]
        conf = box.file("/etc/config/network")
        lte1 = conf[conf.index("config interface 'LTE1'"):conf.index("config interface 'LTE2'")]
        assert "option roaming '255'" in lte1, conf
        assert "option roaming '1'" in conf[conf.index("config interface 'LTE2'"):]
        assert not seen["errors"], seen["errors"]
    finally:
        box.stop()
