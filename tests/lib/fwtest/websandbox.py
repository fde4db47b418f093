"""A router root for the web tests: the host's file system with the web
framework's files (and the test's fixtures) laid over it by an overlay in a
private mount namespace, the web back end and the web server started
inside it, listening on a free loopback port. Writes land in the overlay's
upper layer, so the test can read what the pages committed. Client is a
browser without scripts, for this sandbox or a booted router, and submit()
posts a page's form back as such a browser would."""

import html.parser
import http.cookiejar
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from fwtest import BIN, TOP
from fwtest.proc import stop

PKG = os.path.join(TOP, "platform", "web")
PASSWORD = "secret"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def crypt_md5(password, salt="webtests"):
    return subprocess.check_output(["openssl", "passwd", "-1", "-salt", salt, password], text=True).strip()


FAKE_UBUS = r"""#!/bin/sh
# Bus stand-in of the web tests: a few objects with fixed replies, and a log
# of the service manager events the pages announce.
[ "$1" = "-t" ] && shift 2
[ "$1" = "call" ] || exit 1
obj="$2"; method="$3"; args="$4"
case "$obj/$method" in
service/event) printf '%s\n' "$args" >> /tmp/ubus-events.log; exit 0 ;;
cellular/status)
	if [ -f /tmp/cellular.json ]; then cat /tmp/cellular.json; exit 0; fi
	exit 4 ;;
network.interface/dump)
	echo '{"interface":[{"interface":"lan","up":true,"ipv4-address":[{"address":"192.168.1.1","mask":24}]},{"interface":"wan","up":false}]}'
	exit 0 ;;
network.interface.*/up|network.interface.*/down) echo "$obj $method" >> /tmp/ubus-calls.log; exit 0 ;;
esac
exit 4
"""

# A back-end plugin of the test's own: one method that answers, one that
# answers no JSON.
DEMO_PLUGIN = r"""#!/bin/sh
case "$1" in
list) echo '{"hello":{"name":"str"},"broken":{}}' ;;
call)
	read -r input
	case "$2" in
	hello) printf '{"greeting":"hi","input":%s}\n' "$input" ;;
	broken) echo 'not json' ;;
	esac ;;
esac
"""

SYSTEM_CONF = """config system
	option hostname 'QT58'
	option zonename 'UTC'
	option log_size '64'
"""

NETWORK_CONF = """config interface 'loopback'
	option ifname 'lo'
	option proto 'static'
	option ipaddr '127.0.0.1'
	option netmask '255.0.0.0'

config interface 'lan'
	option proto 'static'
	option ipaddr '192.168.1.1'
	option netmask '255.255.255.0'

config interface 'wan'
	option proto 'dhcp'
"""


class Sandbox:
    """bus=True: the real bus daemon and command of this build instead of the
    stand-in command, the back end's bridges onto it (rpcd-bus, rpcd-buscall)
    and bus_testd serving the objects named in bus_objects."""

    def __init__(self, extra=None, viewer=True, bus=False, bus_objects=()):
        self.port = free_port()
        self.base = tempfile.mkdtemp(prefix="web_", dir="/dev/shm")
        self.stage = os.path.join(self.base, "stage")
        self.upper = os.path.join(self.base, "upper")
        self.work = os.path.join(self.base, "work")
        self.root = os.path.join(self.base, "root")
        for d in (self.upper, self.work, self.root):
            os.makedirs(d)
        shutil.copytree(os.path.join(PKG, "files"), self.stage, symlinks=True)
        self.put("/etc/config/uhttpd", "config uhttpd 'main'\n\tlist listen_http '127.0.0.1:%d'\n"
                 "\toption home '/www'\n\toption cgi_prefix '/cgi-bin'\n\toption ubus_prefix '/ubus'\n" % self.port)
        self.put("/etc/config/system", SYSTEM_CONF)
        self.put("/etc/config/network", NETWORK_CONF)
        shadow = "root:%s:19000:0:99999:7:::\nviewer:%s:19000:0:99999:7:::\n" % (
            crypt_md5(PASSWORD), crypt_md5("view", "viewsalt"))
        self.put("/etc/shadow", shadow, 0o600)
        rpcd = open(os.path.join(PKG, "files/etc/config/rpcd")).read()
        if viewer:
            rpcd += ("\nconfig login\n\toption username 'viewer'\n\toption password '$p$viewer'\n"
                     "\tlist read '*'\n")
        self.put("/etc/config/rpcd", rpcd)
        # the configuration store's command: commits and reverts go through it
        self.put("/usr/bin/uci", "", 0o755)
        shutil.copy(os.path.join(BIN, "uci"), self.stage + "/usr/bin/uci")
        self.bus = bus
        self.bus_objects = " ".join(bus_objects)
        if bus:
            for name, dest in (("ubusd", "/sbin/ubusd"), ("ubus", "/usr/bin/ubus"), ("rpcd-bus", "/usr/sbin/rpcd-bus"),
                               ("rpcd-buscall", "/usr/sbin/rpcd-buscall"), ("bus_testd", "/usr/bin/bus_testd")):
                self.put(dest, "", 0o755)
                shutil.copy(os.path.join(BIN, name), self.stage + dest)
        else:
            self.put("/usr/bin/ubus", FAKE_UBUS, 0o755)
        self.put("/var/run/.keep", "")
        self.put("/tmp/.keep", "")
        for path, data in (extra or {}).items():
            mode = 0o644
            if isinstance(data, tuple):
                data, mode = data
            self.put(path, data, mode)
        self.proc = None

    def put(self, path, data, mode=0o644):
        full = self.stage + path
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(data)
        os.chmod(full, mode)

    def start(self):
        # /var/run is a link to /run on the host; /run is a mount point, so
        # the lower layer has it empty and the sandbox gets its own.
        script = """
set -e
mount -t overlay overlay -o lowerdir={stage}:/,upperdir={upper},workdir={work} {root}
mount --rbind /dev {root}/dev
mount --rbind /proc {root}/proc
mount --rbind /sys {root}/sys
if [ -n "{bus}" ]; then
	chroot {root} /sbin/ubusd 2>>{base}/ubusd.log &
	i=0; while [ ! -S {root}/var/run/ubus.sock ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
	[ -z "{bus_objects}" ] || chroot {root} /usr/bin/bus_testd {bus_objects} >/dev/null 2>>{base}/ubusd.log &
	chroot {root} /usr/sbin/rpcd-buscall /var/run/rpcd-buscall.sock 2>>{base}/rpcd.log &
	i=0; while [ ! -S {root}/var/run/rpcd-buscall.sock ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
fi
chroot {root} /usr/sbin/rpcd /var/run/rpcd.sock 2>>{base}/rpcd.log &
i=0; while [ ! -S {root}/var/run/rpcd.sock ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
[ -z "{bus}" ] || chroot {root} /usr/sbin/rpcd-bus /var/run/rpcd.sock 2>>{base}/rpcd.log &
chroot {root} /usr/sbin/uhttpd main 2>>{base}/uhttpd.log &
wait
""".format(**dict(self.__dict__, bus="1" if self.bus else ""))
        self.proc = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                                     start_new_session=True)
        deadline = time.time() + 15
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("web server did not start: " + self.logs())

    def logs(self):
        out = ""
        for n in ("rpcd.log", "uhttpd.log", "ubusd.log"):
            p = os.path.join(self.base, n)
            if os.path.exists(p):
                out += n + ":\n" + open(p).read()
        return out

    def run(self, cmd):
        """Runs a shell command inside the sandbox's root."""
        return subprocess.run(["nsenter", "-t", str(self.proc.pid), "-m", "chroot", self.root, "sh", "-c", cmd],
                              capture_output=True, text=True, timeout=30)

    def file(self, path):
        r = self.run("cat '%s'" % path)
        return r.stdout if r.returncode == 0 else None

    def stop(self):
        if self.proc:
            stop(self.proc, 5, group=True)
            self.proc = None
        shutil.rmtree(self.base, ignore_errors=True)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def client(self):
        return Client(self)


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None


class At:
    """A web server by its address (host:port), for Client."""

    def __init__(self, addr):
        self.base = "http://" + addr

    def url(self, path):
        return self.base + path


class Client:
    """A browser without scripts: cookies, forms, no automatic redirects.
    box: a Sandbox, or At(address) for another server."""

    def __init__(self, box):
        self.box = box
        self.jar = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.jar), NoRedirect)

    def request(self, path, data=None, headers=None, method=None):
        req = urllib.request.Request(self.box.url(path), data=data, headers=headers or {}, method=method)
        try:
            with self.opener.open(req, timeout=30) as r:
                return Reply(r.status, r.headers, r.read())
        except urllib.error.HTTPError as e:
            return Reply(e.code, e.headers, e.read())

    def get(self, path):
        return self.request(path)

    def post(self, path, fields):
        if isinstance(fields, dict):
            fields = list(fields.items())
        data = urllib.parse.urlencode(fields).encode()
        return self.request(path, data, {"Content-Type": "application/x-www-form-urlencoded"})

    def login(self, user="root", password=PASSWORD):
        r = self.post("/cgi-bin/luci/admin", {"luci_username": user, "luci_password": password})
        assert r.status == 302, r.text
        return self.sid()

    def sid(self):
        for c in self.jar:
            if c.name == "sysauth":
                return c.value
        return None

    def rpc(self, obj, method, args=None, sid=None):
        msg = {"jsonrpc": "2.0", "id": 1, "method": "call",
               "params": [sid or self.sid() or "0" * 32, obj, method, args or {}]}
        return self.request("/ubus/", json.dumps(msg).encode(), {"Content-Type": "application/json"}).json()

    def token(self, page="/cgi-bin/luci/admin/system/system"):
        m = re.search(r'name="token" value="([0-9a-f]+)"', self.get(page).text)
        return m.group(1) if m else None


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


def menu(c):
    """The menu tree the framework serves to a logged-in client."""
    r = c.get("/cgi-bin/luci/admin/menu")
    assert r.status == 200 and r.headers["Content-Type"].startswith("application/json")
    return r.json()


def has(tree, *path):
    """Whether the menu tree holds admin/PATH..."""
    n = tree
    for p in ("admin",) + path:
        n = (n.get("children") or {}).get(p)
        if n is None:
            return False
    return True
