"""The Backup / Flash Firmware page in the router booted by the runner, in
headless Chromium, with the real upgrade command on the router's simulated
flash: refused images (each with the page's message, the firmware partition
unchanged), a flash that keeps the settings (the confirmation's checksum and
size, the partition afterwards, the reboot, the page's wait for the address
in use), a backup downloaded, the host name changed and the backup restored
(back after the reboot), "Save mtdblock contents", and a flash that keeps
nothing (an image that fits only without the settings; the wait for the
default hosts). Screenshots:
build/host/artefacts/flash-router/."""

import hashlib
import io
import json
import os
import subprocess
import tarfile

import themebox
from fwtest import BUILD, browser, websandbox
from fwtest.proc import wait_until
from fwtest.router import ROUTER_EXEC, booted

ARTEFACTS = os.path.join(BUILD, "artefacts", "flash-router")


def image(payload, devices=("talvik,qt-58",), meta=None):
    meta = json.dumps({"metadata_version": "1.0", "supported_devices": list(devices)}).encode() if meta is None else meta
    return payload + meta + b"%08d" % len(meta) + b"FWMETA01"


def flashed(payload, size):
    return hashlib.sha256(payload + b"\xff" * (size - len(payload))).hexdigest()


@browser.needed
def test_flash_page_in_the_router(tmp_path):
    with booted(timeout=400, password=websandbox.PASSWORD) as router:
        web = "http://" + router.web
        assert wait_until(20, lambda: subprocess.run(["curl", "-s", "-o", "/dev/null", web + "/"]).returncode == 0)
        parts = [l.split() for l in open(os.path.join(router.rundir, "flash", "parts"))]
        dev = next(p[0] for p in parts if p[1] == "firmware")
        size = next(int(p[3], 16) for p in parts if p[1] == "firmware")
        # other: fits the partition only without the settings beside it
        good, other = os.urandom(300000), os.urandom(size - 4095)
        files = {"good": image(good), "other": image(other),
                 "wrong-board": image(good, ["talvik,qt-59", "talvik,qt-58 pro"]),
                 "oversized": image(b"\x00" * (size + 1)),
                 "empty-payload": image(b""),
                 "truncated-metadata": image(good)[:-5],
                 "random": os.urandom(100000)}
        for name, data in files.items():
            (tmp_path / name).write_bytes(data)
        cases = {"console": router.console, "firmwareDev": dev, "artefacts": ARTEFACTS,
                 "good": str(tmp_path / "good"), "other": str(tmp_path / "other"),
                 "refused": {n: str(tmp_path / n) for n in ("wrong-board", "oversized", "empty-payload",
                                                            "truncated-metadata", "random")}}
        os.makedirs(ARTEFACTS, exist_ok=True)
        out = subprocess.run(["node", os.path.join(themebox.HERE, "browser_flash.js"), router.info_file,
                              websandbox.PASSWORD, browser.HELPERS, ROUTER_EXEC,
                              str(tmp_path), json.dumps(cases)],
                             capture_output=True, text=True, timeout=360, env=browser.env())
        assert out.stdout.strip(), out.stderr
        seen = json.loads(out.stdout.strip().splitlines()[-1])
        console = open(router.console).read()
        assert "exception" not in seen, json.dumps(seen, indent=1) + console[-3000:]
        own = web[:-3] if web.endswith(":80") else web

        messages = {"wrong-board": "Device talvik,qt-58 not supported by this image",
                    "oversized": 'Image too big for the partition "firmware"',
                    "empty-payload": "its payload is empty",
                    "truncated-metadata": "Image metadata not found",
                    "random": "Image metadata not found"}
        assert sorted(seen["refused"]) == sorted(messages)
        for name, r in seen["refused"].items():
            assert "The uploaded image file does not contain a supported format." in r["text"], (name, r)
            assert messages[name] in r["text"], (name, r)
            assert r["unchanged"] and not r["modal"] and r["uploadGone"] == "gone", (name, r)

        keep = seen["steps"]["flashKeep"]
        assert hashlib.md5(files["good"]).hexdigest() in keep["confirm"]
        assert "(%d bytes)" % len(files["good"]) in keep["confirm"] and "Configuration files will be kept" in keep["confirm"]
        assert keep["firmware"] == flashed(good, size), "the payload, the rest erased"
        # only the address in use, though the defaults answered
        assert keep["hosts"] == [own, own.replace("http:", "https:")], keep["hosts"]
        assert keep["left"] in (own + "/", own + "/cgi-bin/luci/"), keep["left"]
        assert keep["sawItBack"], "the page left after the router had gone down"
        assert keep["kept"] == "1", "the settings came over the upgrade"

        restore = seen["steps"]["restore"]
        assert restore["backupName"].startswith("backup-") and restore["backupName"].endswith(".tar.gz")
        with tarfile.open(restore["backup"]) as t:
            system = t.extractfile("etc/config/system").read().decode()
        assert "option hostname 'before-backup'" in system
        assert "The uploaded backup archive is not readable." in restore["refused"]
        assert [h for h in restore["hosts"] if h.startswith("http:")] == [own, "http://192.168.1.1", "http://orvo.lan"]
        assert restore["left"] in (own + "/", own + "/cgi-bin/luci/"), restore["left"]
        assert restore["sawItBack"]
        assert restore["hostname"] == "before-backup"

        mtd = seen["steps"]["mtd"]
        assert mtd["options"] == [[p[0][3:], p[1]] for p in parts]
        assert mtd["name"].endswith("." + dev + ".bin")
        assert mtd["sha256"] == mtd["firmware"] == flashed(good, size)

        nokeep = seen["steps"]["flashNoKeep"]
        assert "Note: Configuration files will be erased" in nokeep["confirm"]
        assert nokeep["firmware"] == flashed(other, size)
        assert [h for h in nokeep["hosts"] if h.startswith("http:")] == ["http://192.168.1.1", "http://orvo.lan"]
        assert nokeep["left"] == "http://192.168.1.1/"
        assert nokeep["hostname"] == "Orvo", "the defaults, nothing kept"

        assert console.count("- init complete -") == 4
        assert not seen["errors"], seen["errors"]
