"""The boot image's root file system on a real MIPS Linux kernel (Debian's
Malta kernel under qemu-system-mipsel, started by run-target): one emulated
router for every check, reached through its forwarded web and Modbus ports
and, for the checks that need a command inside it, a shell server that only
this test's overlay adds."""
import hashlib
import http.server
import json
import os
import re
import secrets
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from targetrun import TOP, Target  # noqa: E402

IMAGE = os.path.join(TOP, "build", "image")
DTB = os.path.join(TOP, "build", "mipsel", "image", "qt-58.dtb")
ARTEFACTS = os.path.join(os.environ.get("FW_BUILD", os.path.join(TOP, "build", "host")), "artefacts", "target")
PASSWORD = "emu-" + secrets.token_hex(6)
DAEMONS = ["procd", "ubusd", "cellulard", "ledman", "ipsec-status", "rpcd-bus", "rpcd-buscall", "rpcd", "lighttpd", "luci-fastcgi",
           "dnsmasq",
           "syslogd", "modbus-rtu-to-tcp"]


@pytest.fixture(scope="module")
def router():
    t = Target(PASSWORD)
    try:
        t.wait_boot()
        yield t
    finally:
        t.stop()
        os.makedirs(ARTEFACTS, exist_ok=True)
        with open(os.path.join(ARTEFACTS, "console.txt"), "w") as f:
            f.write(t.console_text())
        t.remove()


def test_every_device_module_loaded_and_the_flash_is_the_kernels_mtd(router):
    console = router.console_text()
    assert "Kernel panic" not in console
    assert "emulated board: insmod" not in console, console
    assert "emulated board: the AT ports are not raw" not in console, console
    assert "procd: - init complete -" in console
    # the modems' AT ports are raw and do not echo, as the board's USB
    # serial ports: an echo would send every reply back to the modem
    for port in ("/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB6", "/dev/ttyUSB7"):
        flags = router.sh("stty -F %s -a" % port).split()
        assert "-icanon" in flags and "-echo" in flags, (port, flags)
    # /proc/mtd is the kernel's own, named and sized as the board description says
    want = subprocess.run(["sh", os.path.join(TOP, "image", "dts", "mtd-parts"), "--proc", DTB],
                          capture_output=True, text=True, check=True).stdout
    assert router.sh("cat /proc/mtd") == want
    assert router.sh("wc -c < /dev/mtd2").strip() == "4096"
    # the firmware partition holds the boot image that was booted
    with open(os.path.join(IMAGE, "qt-58-boot.elf"), "rb") as f:
        elf = f.read()
    got = router.sh("head -c %d /dev/mtd6 | md5sum" % len(elf)).split()[0]
    assert got == hashlib.md5(elf).hexdigest()


def test_board_info_reads_the_factory_data_from_mtd2(router):
    # the factory data of sim/board's hook: base MAC 00:0c:43:e1:76:2a
    assert router.sh("cat /var/orvo_board_info.json") == (
        '{ "mac_internal": "000C43E1762A", "serial_number": "QT58-SIM-00001", "mac_wan": "000C43E1762C",'
        ' "board_version": "1.00", "mac_lan": "000C43E1762B" }')
    assert router.sh("cat /sys/class/net/eth0/address").strip() == "00:0c:43:e1:76:2b"


# What the simulated modem's default scenario answers, as the entry shows it.
MODEM_VALUES = {"imei": "867962041234567", "band": "LTE BAND 3", "plmn_code": "24801",
                "plmn_description": "Telia", "rssi": -73}


def from_modem(entry):
    """The entry's values that came from the simulated modem."""
    return sorted(k for k, v in MODEM_VALUES.items()
                  if (entry.get(k) == v if isinstance(v, int) else v in str(entry.get(k, ""))))


def cellular_list(router):
    """The modem status list once a polling pass has filled LTE1's entry
    from the modem. The first request after boot only creates the restart
    marker (the LED manager's poll usually did that already); a pass every
    few seconds fills the entry then. Should none fill the whole entry
    within a minute, the daemon is restarted once, and an entry that still
    holds some of the modem's values then counts."""
    out, best = "", None
    for attempt in (1, 2):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            out = router.sh("ubus -t 30 call cellular status", check=False)
            if '"message"' in out:
                modems = json.loads(json.loads(out.rpartition("}")[0] + "}")["message"])
                if modems and from_modem(modems[0]):
                    best = modems
                    if len(from_modem(modems[0])) == len(MODEM_VALUES):
                        return modems
            router.sh("sleep 3")
        if attempt == 1:
            router.sh("/etc/init.d/cellulard restart")
    assert best, "no cellular status from the modem: " + out
    return best


def test_ubus_cellular_status_from_the_modems_on_the_emulated_ports(router):
    modems = cellular_list(router)
    assert [m["device"] for m in modems] == ["LTE1", "LTE2"]
    assert router.sh("pidof rpcd-buscall || true").split(), "the back end's bus calls over its open bus connections"
    assert [m["port"] for m in modems] == ["/dev/ttyUSB3", "/dev/ttyUSB7"]
    assert from_modem(modems[0])
    # whatever pass filled it, the values are the modem's own
    lte1 = modems[0]
    for key in ("imei", "band", "plmn_code"):
        assert lte1[key] == "" or MODEM_VALUES[key] in lte1[key], lte1
    assert lte1["rssi"] in (0, -73) and lte1["registration_code"] in (0, 1)


def login(router, password):
    body = urllib.parse.urlencode({"luci_username": "root", "luci_password": password}).encode()
    req = urllib.request.Request("http://%s/cgi-bin/luci/" % router.addr, data=body)

    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *a, **k):
            return None
    opener = urllib.request.build_opener(NoRedirect)
    try:
        r = opener.open(req, timeout=180)
        status, headers = r.status, r.headers
    except urllib.error.HTTPError as e:
        status, headers = e.code, e.headers
    m = re.search(r"sysauth=([0-9a-f]{32})", headers.get("Set-Cookie", ""))
    return status, m and m.group(1)


def test_login_over_http_and_the_cellular_box_data(router):
    status, sid = login(router, "wrong-" + PASSWORD)
    assert sid is None and status == 403
    status, sid = login(router, PASSWORD)
    assert status == 302 and sid
    # the overview's cellular box: its include, and the bus call it makes
    # through the relay under the operator's session
    with urllib.request.urlopen("http://%s/luci-static/resources/view/status/include/25_qmi.js" % router.addr,
                                timeout=30) as r:
        assert b"object: 'cellular', method: 'status'" in r.read()
    cellular_list(router)
    call = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "call",
                       "params": [sid, "cellular", "status", {}]}).encode()
    deadline = time.monotonic() + 150
    while True:
        req = urllib.request.Request("http://%s/ubus" % router.addr, data=call,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=180) as r:
            reply = json.loads(r.read())
        code, data = reply["result"][0], (reply["result"][1:] or [{}])[0]
        modems = json.loads(data.get("message", "[]")) if code == 0 else []
        if modems and from_modem(modems[0]):
            break
        assert time.monotonic() < deadline, reply
        time.sleep(3)
    assert [m["device"] for m in modems] == ["LTE1", "LTE2"]


def modbus_read(addr, port, unit, start, count):
    with socket.create_connection((addr, port), timeout=20) as s:
        s.sendall(struct.pack(">HHHBBHH", 7, 0, 6, unit, 3, start, count))
        head = b""
        while len(head) < 7:
            b = s.recv(7 - len(head))
            assert b, "connection closed"
            head += b
        tid, pid, length, u = struct.unpack(">HHHB", head)
        body = b""
        while len(body) < length - 1:
            b = s.recv(length - 1 - len(body))
            assert b, "connection closed"
            body += b
    assert (tid, pid, u) == (7, 0, unit)
    assert body[0] == 3, body
    return list(struct.unpack(">%dH" % count, body[2:]))


def test_modbus_tcp_read_through_the_mips_gateway(router):
    router.sh("uci set modbus-rtu-to-tcp.global.enabled=1 && "
              "uci set modbus-rtu-to-tcp.@modbus_rtu_to_tcp[0].ttyport=/dev/ttyS0 && "
              "uci set modbus-rtu-to-tcp.@modbus_rtu_to_tcp[0].ttyspeed=115200 && "
              "uci set modbus-rtu-to-tcp.@modbus_rtu_to_tcp[0].serverport=502 && "
              "uci commit modbus-rtu-to-tcp && /etc/init.d/modbus-rtu-to-tcp restart && sleep 2")
    # the units on the line (sim/serial's runner hook) hold 1000 + i in
    # holding register i; unit 2 is pymodbus, unit 3 answers after 0.3 s
    for unit in (1, 2, 3):
        assert modbus_read(router.addr, 502, unit, 10, 5) == [1010, 1011, 1012, 1013, 1014]


def test_watchdog_fetch_against_a_page_of_the_router(router):
    def check(url):
        router.sh("printf \"config ping_reboot 'rule'\\n\\toption enable '1'\\n\\toption type 'wget'\\n"
                  "\\toption host '%s'\\n\\toption time_out '30'\\n\\toption retry '9'\\n\\toption action '1'\\n\" "
                  "> /etc/config/ping_reboot" % url)
        # the log is a ring: its lines since a mark of this check's own
        mark = "check-" + secrets.token_hex(4)
        router.sh("logger -t testmark %s && /usr/sbin/ping_reboot.sh rule" % mark)
        return router.sh("logread | sed -n '/testmark: %s/,$p' | grep ' ping_reboot.sh: ' | "
                         "sed 's/^.* ping_reboot.sh: //'" % mark).splitlines()
    assert check("http://127.0.0.1/luci-static/resources/cbi.js") == ["Wget URL successful."]
    assert check("http://127.0.0.1/no-such-page") == ["Can't wget URL.", "Will be retrying wget"]
    assert router.sh("uci get ping_reboot.rule.current_try").strip() == "1"


def test_figures(router):
    """Boot time and resident memory on MIPS, for the README."""
    rows = []
    for name in DAEMONS:
        pids = router.sh("pidof %s || true" % name).split()
        for pid in pids:
            rss = router.sh("awk '/^VmRSS:/ { print $2 }' /proc/%s/status 2>/dev/null || true" % pid).split()
            if rss:
                rows.append((name, pid, int(rss[0])))
    assert any(r[0] == "cellulard" for r in rows) and any(r[0] == "lighttpd" for r in rows)
    os.makedirs(ARTEFACTS, exist_ok=True)
    with open(os.path.join(ARTEFACTS, "figures.txt"), "w") as f:
        f.write("boot to the web port answering: %.1f s\n" % router.boot_seconds)
        for name, pid, kb in rows:
            f.write("%-20s pid %-5s VmRSS %6d kB\n" % (name, pid, kb))
        f.write(router.sh("free") + "\n")


@pytest.fixture()
def served(tmp_path):
    """A file server on this machine's loopback, which the router reaches as
    10.0.2.2 (user networking's host address)."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=str(tmp_path), **k)

        def log_message(self, *a):
            pass
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    th = threading.Thread(target=srv.serve_forever, daemon=True)
    th.start()
    yield tmp_path, srv.server_address[1]
    srv.shutdown()
    srv.server_close()


def test_upgrade_writes_the_firmware_partition_and_reboots(router, served):
    """Last: the upgrade ends with the reboot, which powers the emulator off;
    the flash is read as the run left it."""
    folder, port = served
    payload = secrets.token_bytes(1 << 20) + b"end of the test image"
    meta = json.dumps({"metadata_version": "1.0", "supported_devices": ["talvik,qt-58"]}).encode()
    (folder / "up.bin").write_bytes(payload + meta + b"%08d" % len(meta) + b"FWMETA01")
    router.sh("wget -q -O /tmp/up.bin http://10.0.2.2:%d/up.bin" % port)
    out = router.sh("sysupgrade /tmp/up.bin", check=False)
    assert "Upgrade completed" in out, out
    router.proc.wait(timeout=90)
    assert "powered off" in router.run_log()
    flash = router.flash_partition("firmware")
    assert flash[:len(payload)] == payload
    # the settings kept for the next boot at the partition's end, and the
    # rest of the old image erased
    m = re.fullmatch(rb"(\d{8})MTDKEEP1", flash[-16:])
    assert m, flash[-16:]
    kept = int(m.group(1))
    settings = flash[-16 - kept:-16]
    assert set(flash[len(payload):-16 - kept]) == {0xFF}
    names = subprocess.run(["tar", "-tzf", "-"], input=settings, capture_output=True, check=True).stdout.decode()
    assert "etc/config/" in names, names
