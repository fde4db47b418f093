"""A router root for the web tests: the host's file system with the web
framework's files (and the test's fixtures) laid over it by an overlay in a
private mount namespace, the web back end and the web server started
inside it, listening on a free loopback port. Writes land in the overlay's
upper layer, so the test can read what the pages committed."""

import http.cookiejar
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PKG = os.path.dirname(HERE)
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


BIN = os.environ.get("FW_BIN", os.path.join(PKG, "..", "..", "build", "host", "bin"))


class Sandbox:
    """bus=True: the real bus daemon and command of this build instead of the
    stand-in command, the back end's bridge onto it, and bus_testd serving
    the objects named in bus_objects."""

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
                               ("bus_testd", "/usr/bin/bus_testd")):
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
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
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


class Client:
    """A browser without scripts: cookies, forms, no automatic redirects."""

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
        import re
        m = re.search(r'name="token" value="([0-9a-f]+)"', self.get(page).text)
        return m.group(1) if m else None
