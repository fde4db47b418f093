"""The feature pages in the sandboxed router root: the product's web files
over the framework's, the shipped configuration packages of the services
the pages write, a bus stand-in that also records calls to the modem
manager, and a form reader that submits a page the way a browser without
scripts would."""

import html.parser
import os
import re
import urllib.parse

from themebox import ThemeBox, TOP
import websandbox

SHIPPED = {
    "/etc/config/ping_reboot": "reboot_utils/files/etc/config/ping_reboot",
    "/etc/config/periodic_reboot": "reboot_utils/files/etc/config/periodic_reboot",
    "/etc/config/modbus-rtu-to-tcp": "modbus-rtu-to-tcp/files/etc/config/modbus-rtu-to-tcp",
    "/etc/config/ser2net": "ser2net/files/etc/config/ser2net",
}

UBUS = websandbox.FAKE_UBUS.replace(
    "service/event)", "gsmd/*) echo \"$obj $method $args\" >> /tmp/gsmd-calls.log; exit 4 ;;\nservice/event)", 1)


def shipped(path):
    return open(os.path.join(TOP, SHIPPED[path])).read()


class PagesBox(ThemeBox):
    def __init__(self, configs=None, **kw):
        extra = {p: shipped(p) for p in SHIPPED}
        extra.update(configs or {})
        extra["/usr/bin/ubus"] = (UBUS, 0o755)
        super().__init__(extra=extra, **kw)

    def uci(self, sid, args):
        """The store's command over the committed files and the operator's pending changes."""
        return self.run("uci -q -X -P /tmp/run/rpcd/uci-%s %s" % (sid, args)).stdout

    def section(self, sid, pkg, name):
        """Options of one section, pending changes included: {option: value}."""
        out = {}
        for line in self.uci(sid, "show %s.%s" % (pkg, name)).splitlines():
            key, _, val = line.partition("=")
            parts = key.split(".")
            if len(parts) == 3:
                out[parts[2]] = val.strip("'")
        return out

    def sections(self, sid, pkg, stype):
        names = []
        for line in self.uci(sid, "show %s" % pkg).splitlines():
            key, _, val = line.partition("=")
            if key.count(".") == 1 and val == stype:
                names.append(key.split(".")[1])
        return names


class FormReader(html.parser.HTMLParser):
    """The fields a browser submits: text and hidden inputs, ticked
    checkboxes, the selected options (else the first one of a single select)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.fields, self.selects, self.select = [], [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "input" and a.get("name"):
            kind = a.get("type", "text")
            if kind in ("text", "hidden", "password") or (kind == "checkbox" and "checked" in a):
                self.fields.append((a["name"], a.get("value") or ""))
        elif tag == "select":
            self.select = {"name": a.get("name"), "multiple": "multiple" in a, "options": [], "chosen": []}
            self.selects.append(self.select)
        elif tag == "option" and self.select is not None:
            self.select["options"].append(a.get("value"))
            if "selected" in a:
                self.select["chosen"].append(a.get("value"))

    def handle_endtag(self, tag):
        if tag == "select" and self.select is not None:
            s = self.select
            chosen = s["chosen"] or ([] if s["multiple"] or not s["options"] else [s["options"][0]])
            self.fields.extend((s["name"], v) for v in chosen)
            self.select = None


def form(page_html):
    r = FormReader()
    r.feed(page_html)
    return r.fields


def submit(client, path, changes=(), drop=(), extra=(), apply=False):
    """Loads the page and posts its form back with the fields in changes
    replaced ({name: value}, a list for several values), the names in drop
    left out (unticked boxes, cleared selections) and extra fields added."""
    changes = dict(changes)
    fields = [(k, v) for k, v in form(client.get(path).text) if k not in changes and k not in drop]
    for k, v in changes.items():
        fields.extend((k, x) for x in (v if isinstance(v, list) else [v]))
    fields.extend(extra)
    if apply:
        fields.append(("cbi.apply", "Save & Apply"))
    return client.post(path, fields)


def cbid(page_html, pkg, option):
    """The section names of a package's fields of one option on a page, in page order."""
    return re.findall(r'name="cbid\.%s\.([A-Za-z0-9_]+)\.%s"' % (re.escape(pkg), re.escape(option)), page_html)


def location(reply):
    return urllib.parse.urlparse(reply.headers.get("Location") or "").path
