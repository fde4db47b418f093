"""The IPsec pages over HTTP: instances added, switched on and off, edited
and deleted through the forms, the saved `ipsec`, `firewall` and `network`
values, and the status endpoints fed by the real status service on the
real bus (the sandbox: ipsecbox.py; the pages in Chromium:
test_pages_ipsec_browser.py)."""

import html.parser
import os
import re

import pytest

from fwtest import TOP
from ipsecbox import Box

LIST = "/cgi-bin/luci/admin/services/vpn/ipsec"


@pytest.fixture
def box():
    b = Box().start()
    yield b
    b.stop()


class FormReader(html.parser.HTMLParser):
    """What a browser submits for the form as rendered: every named input,
    checked boxes only, the selected (else first) choice of a select.
    Conditions are left to the server, which drops unmet fields itself."""

    def __init__(self):
        super().__init__()
        self.fields, self.select, self.first, self.chosen = [], None, None, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        name = a.get("name")
        if tag == "input" and name and a.get("type") not in ("submit", "button", "file"):
            if a.get("type") in ("checkbox", "radio") and "checked" not in a:
                return
            self.fields.append((name, a.get("value", "")))
        elif tag == "select" and name:
            self.select, self.first, self.chosen = name, None, None
        elif tag == "option" and self.select:
            if self.first is None:
                self.first = a.get("value")
            if "selected" in a:
                self.chosen = a.get("value")

    def handle_endtag(self, tag):
        if tag == "select" and self.select:
            v = self.chosen if self.chosen is not None else self.first
            if v is not None:
                self.fields.append((self.select, v))
            self.select = None


class Operator:
    def __init__(self, box):
        self.box = box
        self.c = box.client()
        self.c.login()
        self.tok = self.c.token(LIST)

    def page(self, path):
        r = self.c.get(path)
        assert r.status == 200, r.text
        return r.text

    def form(self, path):
        f = FormReader()
        f.feed(self.page(path))
        return f.fields

    def post(self, path, fields, apply=False):
        fields = [("token", self.tok), ("cbi.submit", "1")] + list(fields)
        if apply:
            fields.append(("cbi.apply", "Save & Apply"))
        r = self.c.post(path, fields)
        assert r.status == 200, r.text
        return r.text

    def edit(self, name, changes=None, drop=(), apply=False):
        """Submits the instance page as shown, with fields changed (a list
        value replaces every entry) or left out (a cleared checkbox)."""
        path = LIST + "/" + name
        changes = changes or {}
        fields = [(k, v) for k, v in self.form(path) if k not in changes and k not in drop]
        for k, v in changes.items():
            for e in (v if isinstance(v, list) else [v]):
                fields.append((k, e))
        return self.post(path, fields, apply)

    def add(self, name):
        return self.post(LIST, [("cbi.cts.ipsec.remote.name", name)])

    def show(self, pkg):
        """The package as this operator sees it, pending changes included."""
        r = self.box.run("uci -P /tmp/run/rpcd/uci-%s show %s" % (self.c.sid(), pkg))
        assert r.returncode == 0, r.stderr
        out = {}
        for line in r.stdout.splitlines():
            key, _, val = line.partition("=")
            parts = key.split(".")
            vals = [v.replace("'\\''", "'") for v in re.findall(r"'((?:[^']|'\\'')*)'", val)]
            if len(parts) == 2:
                out.setdefault(parts[1], {})[".type"] = vals[0] if vals else val
            else:
                out.setdefault(parts[1], {})[parts[2]] = vals[0] if len(vals) == 1 and " '" not in val else vals
        return out


def cbid(sec, opt):
    return "cbid.ipsec.%s.%s" % (sec, opt)


def test_add_list_and_refused_names(box):
    op = Operator(box)
    text = op.add("site1")
    assert "Failed to create" not in text
    ipsec = op.show("ipsec")
    assert ipsec["site1"] == {".type": "remote", "enabled": "0", "crypto_proposal": "site1_ph1"}
    assert ipsec["site1_c"] == {".type": "connection", "crypto_proposal": "site1_ph2"}
    assert ipsec["site1_ph1"] == {".type": "proposal"} and ipsec["site1_ph2"] == {".type": "proposal"}
    row = re.search(r'<tr[^>]*data-sid="site1".*?</tr>', op.page(LIST), re.S).group(0)
    cells = [re.sub(r"<[^>]+>", "", c).strip() for c in re.findall(r'<td class="td cbi-value-field".*?</td>', row, re.S)]
    assert cells[:6] == ["site1", "any", "-", "-", "-", "-"]
    assert 'checked' not in row and LIST + "/site1" in row
    # a hyphen, a name in use, a name whose companion is taken: nothing new
    for name in ("site-1", "site1", "peer"):
        before = op.show("ipsec")
        text = op.add(name)
        assert "Failed to create new IPsec instance" in text and "Invalid" in text, name
        assert op.show("ipsec") == before, name
    assert op.show("ipsec")["peer_ph1"] == {".type": "proposal", "encryption_algorithm": "3des"}
    assert "site1" not in box.file("/etc/config/ipsec"), "adding stays pending"


def test_first_save_and_the_stores_beyond_one_option(box):
    op = Operator(box)
    op.add("site1")
    op.edit("site1")
    ipsec = op.show("ipsec")
    assert ipsec["site1"] == {".type": "remote", "enabled": "0", "crypto_proposal": "site1_ph1",
                              "authentication_method": "psk", "force_crypto_proposal": "0", "tunnel": "site1_c"}
    assert ipsec["site1_c"] == {".type": "connection", "crypto_proposal": "site1_ph2", "mode": "start",
                                "type": "tunnel", "keyexchange": "ikev1", "defaultroute": "0", "forceencaps": "no",
                                "local_firewall": "yes", "remote_firewall": "no", "force_crypto_proposal": "0"}
    for p in ("site1_ph1", "site1_ph2"):
        assert ipsec[p] == {".type": "proposal", "encryption_algorithm": "aes128", "hash_algorithm": "sha1",
                            "dh_group": "modp1536"}

    # tunnel settings, then the fields that follow them
    op.edit("site1", {cbid("site1_c", "local_subnet"): ["192.168.1.0/24", "192.168.3.0/255.255.255.0"],
                      cbid("site1_c", "remote_subnet"): "192.168.2.0/24",
                      cbid("site1_c", "passthrough"): ["lan", "wan"],
                      cbid("site1_c", "rightdns"): "8.8.8.8", cbid("site1_c", "remote_sourceip"): "%config",
                      cbid("site1_c", "_dpd"): "1", cbid("site1_c", "dpdaction"): "hold",
                      cbid("site1_c", "dpddelay"): "30s",
                      cbid("site1_ph1", "ikelifetime"): "3h", cbid("site1_ph1", "lifetime"): "30m",
                      cbid("site1_ph1", "encryption_algorithm2"): "aes256gcm16",
                      cbid("site1_ph1", "dh_group2"): "no_pfs",
                      cbid("site1_ph1", "force_crypto_proposal"): "1",
                      cbid("site1_ph1", "force_crypto_proposal2"): "1"})
    ipsec = op.show("ipsec")
    c = ipsec["site1_c"]
    assert c["local_subnet"] == ["192.168.1.0/24", "192.168.3.0/255.255.255.0"]
    assert c["passthrough"] == "lan wan", "one option, names joined by a blank"
    assert (c["_dpd"], c["dpdaction"], c["dpddelay"]) == ("1", "hold", "30s")
    assert (c["ikelifetime"], c["lifetime"], c["force_crypto_proposal"]) == ("3h", "30m", "1")
    assert ipsec["site1"]["force_crypto_proposal"] == "1"
    assert "ikelifetime" not in ipsec["site1_ph1"]
    assert ipsec["site1_ph2"]["encryption_algorithm"] == "aes256gcm16" and ipsec["site1_ph2"]["dh_group"] == "no_pfs"

    # clearing: dead peer detection, the IKE lifetime (placeholder shown again)
    op.edit("site1", {cbid("site1_ph1", "ikelifetime"): ""}, drop=[cbid("site1_c", "_dpd")])
    c = op.show("ipsec")["site1_c"]
    assert not {"_dpd", "dpdaction", "dpddelay", "ikelifetime"} & set(c) and c["lifetime"] == "30m"
    assert re.search(r'name="%s"[^>]*placeholder="3h"|placeholder="3h"[^>]*name="%s"'
                     % ((re.escape(cbid("site1_ph1", "ikelifetime")),) * 2), op.page(LIST + "/site1"))

    # the default route takes the place of the subnets and the passthrough
    op.edit("site1", {cbid("site1_c", "defaultroute"): "1"})
    c = op.show("ipsec")["site1_c"]
    assert c["defaultroute"] == "1" and not {"local_subnet", "remote_subnet", "passthrough"} & set(c)
    assert c["rightdns"] == "8.8.8.8"

    # transport: the instance lists the connection as transport, the
    # tunnel-only options go, Bind to binds a GRE interface
    op.edit("site1", {cbid("site1_c", "type"): "transport", cbid("site1_c", "bind_to"): "gre1"})
    ipsec = op.show("ipsec")
    assert ipsec["site1"]["transport"] == "site1_c" and "tunnel" not in ipsec["site1"]
    c = ipsec["site1_c"]
    assert c["type"] == "transport" and c["bind_to"] == "gre1"
    assert not {"defaultroute", "rightdns", "remote_sourceip", "local_sourceip"} & set(c)
    assert op.show("network")["gre1"]["auto"] == "0"
    # another GRE interface: the one left gets its own start back
    op.edit("site1", {cbid("site1_c", "bind_to"): "gre2"})
    net = op.show("network")
    assert "auto" not in net["gre1"] and net["gre2"]["auto"] == "0"
    op.edit("site1", {cbid("site1_c", "bind_to"): "-"})
    net = op.show("network")
    assert op.show("ipsec")["site1_c"]["bind_to"] == "-" and "auto" not in net["gre2"]
    # a bind to an interface that is no GRE interface is refused
    text = op.edit("site1", {cbid("site1_c", "bind_to"): "lan"})
    assert "One or more fields contain invalid values" in text and "auto" not in op.show("network")["lan"]


def test_authentication_switch_and_refused_values(box):
    op = Operator(box)
    op.add("site1")
    op.edit("site1", {cbid("site1", "pre_shared_key"): "s3cr#t!key"})
    assert op.show("ipsec")["site1"]["pre_shared_key"] == "s3cr#t!key"
    op.edit("site1", {cbid("site1", "authentication_method"): "x509"})
    assert "pre_shared_key" not in op.show("ipsec")["site1"]
    cases = [
        (cbid("site1", "pre_shared_key"), "two words", "psk"), (cbid("site1", "pre_shared_key"), "quo'te", "psk"),
        (cbid("site1", "pre_shared_key"), "back\\slash", "psk"),
        (cbid("site1_c", "remote_sourceip"), "%conf", None), (cbid("site1_c", "local_sourceip"), "any", None),
        (cbid("site1_ph1", "lifetime"), "1234567s", None), (cbid("site1_ph1", "ikelifetime"), "1.5h", None),
        (cbid("site1_c", "custom"), "reqid = 1", None), (cbid("site1_c", "leftprotoport"), "tcp smtp", None),
        (cbid("site1_c", "local_subnet"), "192.168.1", None), (cbid("site1", "gateway"), "-gw", None),
        (cbid("site1_c", "inactivity"), "-5", None),
    ]
    before = op.show("ipsec")
    for field, value, method in cases:
        ch = {field: value}
        if method:
            ch[cbid("site1", "authentication_method")] = method
        text = op.edit("site1", ch)
        assert "One or more fields contain invalid values" in text, (field, value)
        assert op.show("ipsec") == before, (field, value)
    for value in ("%config", "10.0.2.1", "10.0.2.0/24"):
        op.edit("site1", {cbid("site1_c", "remote_sourceip"): value, cbid("site1", "gateway"): "vpn.peer1"})
        assert op.show("ipsec")["site1_c"]["remote_sourceip"] == value


# The configuration generator and the shell functions it reads the
# package with, as the router has them (/lib is this machine's link to
# /usr/lib, which the sandbox's layer must leave a link).
GENERATOR = [
    ("ipsec/files/etc/init.d/ipsec", "/etc/init.d/ipsec"),
    ("ipsec/files/lib/functions/ipsec_generator.sh", "/usr/lib/functions/ipsec_generator.sh"),
    ("ipsec/files/lib/functions/value_checks.sh", "/usr/lib/functions/value_checks.sh"),
    ("platform/uci/files/lib/functions.sh", "/usr/lib/functions.sh"),
    ("platform/uci/files/lib/config/uci.sh", "/usr/lib/config/uci.sh"),
    ("platform/netifd/files/lib/functions/network.sh", "/usr/lib/functions/network.sh"),
]


@pytest.fixture
def generator_box():
    b = Box()
    for src, dest in GENERATOR:
        with open(os.path.join(TOP, src)) as f:
            b.put(dest, f.read(), 0o755)
    b.start()
    yield b
    b.stop()


def generate(box):
    """Runs the generator on the committed package; returns its warnings."""
    r = box.run("busybox sh -c '. /etc/init.d/ipsec; prepare_env'")
    assert r.returncode == 0, r.stderr
    return r.stderr


# (section, field, value, the page takes it). Whatever the page takes, the
# generator must write; each value here that the page refuses, the
# generator refuses too (set by hand).
AGREEMENT = [
    ("site1", "gateway", "vpn_site9.test", True),
    ("site1", "gateway", "2001:db8::1", True),
    ("site1", "gateway", "https://vpn.example", False),
    ("site1", "gateway", "192.0.2.1/24", False),
    ("site1", "local_identifier", "C=DE, O=Acme, CN=gw", True),
    ("site1", "local_identifier", ":", True),
    ("site1", "local_identifier", "include", True),
    ("site1", "remote_identifier", "CN=gw.example", True),
    ("site1", "remote_identifier", "O=Acme's #1", True),
    ("site1", "remote_identifier", 'peer"gw', False),
    ("site1", "remote_identifier", "a : b", False),
    ("site1", "remote_identifier", "tab\there", False),
    ("site1_c", "custom", "reqid=1=2", True),
    ("site1_c", "custom", "reqid", False),
    ("site1_c", "custom", "=1", False),
    ("site1_c", "custom", "reqid=", False),
    ("site1_c", "leftprotoport", "17/%any", True),
    ("site1_c", "leftprotoport", "tcp/", True),
    ("site1_c", "leftprotoport", "/tcp", False),
    ("site1_c", "rightprotoport", "udp/53/x", False),
    ("site1_c", "rightdns", "2001:db8::53", True),
    ("site1_c", "rightdns", "8.8.8.8/32", False),
    ("site1_c", "local_subnet", "192.168.3.0/255.255.255.0", True),
    ("site1_c", "remote_subnet", "192.168.4.0/024", True),
    ("site1_c", "remote_sourceip", "10.0.2.0/255.255.255.0", True),
    ("site1_c", "local_sourceip", "fd00::1/0064", True),
    ("site1_c", "dpddelay", "45s", True),
    ("site1_c", "dpddelay", "30 seconds", False),
    ("site1_c", "inactivity", "300", True),
]


def test_page_and_generator_agree(generator_box):
    box = generator_box
    op = Operator(box)
    op.add("site1")
    op.edit("site1", {cbid("site1", "enabled"): "1", cbid("site1", "pre_shared_key"): "k",
                      cbid("site1_c", "_dpd"): "1"}, apply=True)
    assert generate(box) == ""
    box.run("cp /etc/config/ipsec /tmp/ipsec.saved")
    for sec, opt, value, takes in AGREEMENT:
        text = op.edit("site1", {cbid(sec, opt): value, cbid("site1_c", "_dpd"): "1"}, apply=True)
        refused = "One or more fields contain invalid values" in text
        assert refused != takes, (opt, value)
        if takes:
            stored = op.show("ipsec")[sec][opt]
            assert value in (stored if isinstance(stored, list) else [stored]), (opt, value, stored)
        else:
            verb = "add_list" if opt == "custom" else "set"
            r = box.run("uci %s \"ipsec.%s.%s=$(printf '%%b' '%s')\" && uci commit ipsec" % (verb, sec, opt, value))
            assert r.returncode == 0, r.stderr
        warnings = generate(box)
        assert ("WARNING: instance site1 skipped" in warnings) != takes, (opt, value, warnings)
        if takes:
            assert "conn site1-site1_c\n" in box.file("/var/ipsec/ipsec.conf")
        box.run("cp /tmp/ipsec.saved /etc/config/ipsec")


def list_form(op, enabled):
    """The list page as submitted with the given instances ticked."""
    fields = [(k, v) for k, v in op.form(LIST) if not (k.startswith("cbid.") and k.endswith(".enabled"))]
    return fields + [("cbid.ipsec.%s.enabled" % n, "1") for n in enabled]


def ipsec_sections(fw):
    return {k: v for k, v in fw.items() if v.get("vpn_type") == "IPsec"}


def test_firewall_openings_follow_the_instances(box):
    op = Operator(box)
    op.add("site1")
    op.add("site2")
    op.post(LIST, list_form(op, ["site1"]))
    assert ipsec_sections(op.show("firewall")) == {}, "a plain save opens nothing"
    op.post(LIST, list_form(op, ["site1"]), apply=True)
    conf = box.file("/etc/config/ipsec")
    assert "config remote 'site1'" in conf and "option enabled '1'" in conf
    fw = op.show("firewall")
    marked = ipsec_sections(fw)
    rules = sorted((v["name"], v[".type"]) for v in marked.values())
    assert rules == [("Allow-IPsec-ESP", "rule"), ("Allow-IPsec-Forward", "rule"), ("Allow-IPsec-IKE", "rule"),
                     ("Allow-IPsec-NAT-T", "rule"), ("Exclude-IPsec-from-NAT", "redirect")]
    by_name = {v["name"]: v for v in marked.values()}
    assert by_name["Allow-IPsec-NAT-T"] == {".type": "rule", "name": "Allow-IPsec-NAT-T", "target": "ACCEPT",
                                            "src": "wan", "proto": "udp", "dest_port": "4500", "vpn_type": "IPsec"}
    assert by_name["Allow-IPsec-Forward"]["dest"] == "*"
    assert by_name["Exclude-IPsec-from-NAT"] == {".type": "redirect", "name": "Exclude-IPsec-from-NAT",
                                                 "target": "ACCEPT", "proto": "any", "dest": "wan",
                                                 "extra": "-m policy --dir out --pol ipsec", "vpn_type": "IPsec"}
    assert "Allow-IPsec-ESP" in box.file("/etc/config/firewall"), "applied with the ipsec changes"
    # the second apply creates nothing and switches the redirect on
    op.post(LIST, list_form(op, ["site1"]), apply=True)
    fw2 = ipsec_sections(op.show("firewall"))
    assert set(fw2) == set(marked)
    assert [v.get("enabled") for v in fw2.values() if v[".type"] == "redirect"] == ["1"]
    assert all("enabled" not in v for v in fw2.values() if v[".type"] == "rule")

    # all off: every marked section off, one of another name included
    box.run("uci add firewall rule >/dev/null; uci set firewall.@rule[-1].name=Allow-IPsec-Custom;"
            " uci set firewall.@rule[-1].vpn_type=IPsec; uci add firewall redirect >/dev/null;"
            " uci set firewall.@redirect[-1].vpn_type=IPsec; uci commit firewall")
    op.post(LIST, list_form(op, []), apply=True)
    assert "enabled" not in op.show("ipsec")["site1"], "a cleared box deletes enabled"
    off = ipsec_sections(op.show("firewall"))
    assert len(off) == 7 and all(v.get("enabled") == "0" for v in off.values())
    # on again, from the instance page: the four rules by name, the last redirect
    op.edit("site2", {cbid("site2", "enabled"): "1"}, apply=True)
    on = ipsec_sections(op.show("firewall"))
    assert len(on) == 7
    for k, v in on.items():
        if v[".type"] == "rule":
            assert ("enabled" in v) == (v["name"] == "Allow-IPsec-Custom"), v
    redirects = [k for k in op.show("firewall") if k in on and on[k][".type"] == "redirect"]
    assert [on[k].get("enabled") for k in redirects] == ["0", "1"], "only the later redirect"


def test_delete_instance_with_bound_interface(box):
    op = Operator(box)
    op.add("site1")
    op.add("site2")
    op.edit("site1", {cbid("site1_c", "type"): "transport", cbid("site1_c", "bind_to"): "gre1"})
    assert op.show("network")["gre1"]["auto"] == "0"
    op.post(LIST, [("cbi.rts.ipsec.site1", "Delete")])
    ipsec = op.show("ipsec")
    assert not {"site1", "site1_c", "site1_ph1", "site1_ph2"} & set(ipsec)
    assert {"site2", "site2_c", "site2_ph1", "site2_ph2"} <= set(ipsec)
    gre1 = op.show("network")["gre1"]
    assert gre1 == {".type": "interface", "proto": "gre", "peeraddr": "198.51.100.7"}
    # a connection deleted by hand: the rest goes, no interface is touched
    op.post(LIST, list_form(op, []), apply=True)
    box.run("uci set ipsec.site2_c.bind_to=gre2; uci set network.gre2.auto=0; uci commit;"
            " uci delete ipsec.site2_c; uci commit ipsec")
    op2 = Operator(box)
    op2.post(LIST, [("cbi.rts.ipsec.site2", "Delete")])
    assert not {"site2", "site2_ph1", "site2_ph2"} & set(op2.show("ipsec"))
    assert op2.show("network")["gre2"]["auto"] == "0"


def test_instance_page_only_for_instances(box):
    op = Operator(box)
    op.add("site1")
    op.post(LIST, list_form(op, []), apply=True)
    for name in ("site1_c", "site1_ph1", "nosuch", "peer_ph1"):
        r = op.c.get(LIST + "/" + name)
        assert r.status == 302 and r.headers["Location"].endswith(LIST), name
    text = op.page(LIST + "/site1")
    assert "IPsec instance: site1" in text and "Connection settings" in text and "Back to Overview" in text
    box.run("uci delete ipsec.site1_ph1; uci commit ipsec")
    text = op.page(LIST + "/site1")
    assert "Connection settings" in text and "Proposal settings" not in text


def test_status_endpoints(box):
    op = Operator(box)
    for ep in ("ipsec_status", "ipsec_statusall"):
        r = op.c.get("/cgi-bin/luci/admin/status/vpn/" + ep)
        assert r.status == 200 and r.headers["Content-Type"].startswith("application/json")
        assert r.json() == {}, "no status service on the bus"
    box.start_status()
    r = op.c.get("/cgi-bin/luci/admin/status/vpn/ipsec_status")
    assert r.headers["Content-Type"].startswith("application/json")
    assert r.json() == "Security Associations (1 up, 0 connecting):\n  site1_c[1]: <ESTABLISHED> & up\n"
    r = op.c.get("/cgi-bin/luci/admin/status/vpn/ipsec_statusall")
    assert r.json() == "Status of IKE charon daemon (<5.9.8>):\n  uptime: 5 minutes & up\n"
    box.stop_status()
    assert op.c.get("/cgi-bin/luci/admin/status/vpn/ipsec_status").json() == {}
    # the list's box polls the full report every 15 s
    text = op.page(LIST)
    assert 'id="json_string"' in text and "url = '/cgi-bin/luci/admin/status/vpn/ipsec_statusall', interval = 15;" in text
    # not for a visitor without a login
    r = box.client().get("/cgi-bin/luci/admin/status/vpn/ipsec_status")
    assert r.status == 403
