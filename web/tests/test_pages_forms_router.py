"""The Auto Reboot pages in the router booted by the runner: a watchdog
rule and a scheduled reboot instance added and applied through the pages
reach the router's services, whose reload writes their root crontab lines."""

import re
import subprocess

from fwtest import websandbox
from fwtest.proc import wait_until
from fwtest.router import router  # noqa: F401  (the fixture)
from fwtest.websandbox import location, submit

RULES = "/cgi-bin/luci/admin/services/auto-reboot/ping-reboot"
INSTANCES = "/cgi-bin/luci/admin/services/auto-reboot/periodic-reboot"


def crontab(router):
    return router.sh("cat /etc/crontabs/root 2>/dev/null").stdout


def login(router):
    """A client logged in to the router's web interface as root."""
    router.sh("echo 'root:%s:19000:0:99999:7:::' > /etc/shadow && chmod 600 /etc/shadow"
              % websandbox.crypt_md5(websandbox.PASSWORD))
    web = "http://" + router.web
    assert wait_until(20, lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", web + "/"]).returncode == 0)
    c = websandbox.Client(websandbox.At(router.web))
    c.login()
    return c


def test_applied_rule_and_instance_become_crontab_lines(router):
    c = login(router)
    assert router.sh("uci get ser2net.global.enabled").stdout.strip() == "0", "serial server package shipped"
    assert router.sh("ls /etc/uci-defaults/ser2net").returncode != 0, "first-boot script ran and was deleted"

    known = set(re.findall(r'data-sid="([^"]+)"', c.get(RULES).text))
    submit(c, RULES, extra=[("cbi.cts.ping_reboot.ping_reboot.nil", "Add")])
    (sid,) = set(re.findall(r'data-sid="([^"]+)"', c.get(RULES).text)) - known
    f = "cbid.ping_reboot.%s." % sid
    r = submit(c, RULES + "/" + sid, {f + "enable": "1", f + "time": "15", f + "host": "127.0.0.1"}, apply=True)
    assert "Configuration has been applied." in r.text, r.text
    assert router.sh("uci get ping_reboot.%s.time" % sid).stdout.strip() == "15"
    line = "*/15 * * * * /usr/sbin/ping_reboot.sh %s" % sid
    assert wait_until(20, lambda: line in crontab(router)), crontab(router)

    r = submit(c, INSTANCES, extra=[("cbi.cts.periodic_reboot.reboot_instance.add", "Add")])
    assert r.status == 302, r.text
    page = location(r)
    i = "cbid.periodic_reboot.%s." % page.rsplit("/", 1)[1]
    r = submit(c, page, {i + "enable": "1", i + "time": "7:05", i + "days": ["mon", "fri"]}, apply=True)
    assert "Configuration has been applied." in r.text, r.text
    line = "05 7 * * mon,fri /sbin/reboot # periodic_reboot"
    assert wait_until(20, lambda: line in crontab(router)), crontab(router)
    assert "ping_reboot.sh %s" % sid in crontab(router), "the watchdog's line stays"


def test_applied_serial_server_writes_its_daemon_file(router):
    c = login(router)
    page = "/cgi-bin/luci/admin/services/ser2net/ser2net_master"
    ctl = re.search(r'name="cbid\.ser2net\.(\w+)\.host"', c.get(page).text).group(1)
    r = submit(c, page, {"cbid.ser2net.global.enabled": "1", "cbid.ser2net.%s.enabled" % ctl: "1"}, apply=True)
    assert "Configuration has been applied." in r.text, r.text
    conf = lambda: router.sh("cat /tmp/ser2net.conf 2>/dev/null").stdout  # noqa: E731
    assert wait_until(20, lambda: "2502:telnet:0:/dev/ttyS0:9600 8DATABITS NONE 1STOPBIT\n" in conf()), conf()
    assert "CONTROLPORT:127.0.0.1,2000\n" in conf() and "DEFAULT:remctl:false\n" in conf()
