"""The upgrade command sysupgrade with the board's upgrade script, on the
board's flash partitions as the runner lays them out (the board
description's partitions, one file each): every check before anything is
written, the write to "firmware" (erased as a whole first on the RAM root,
only where the image goes on a flash root), the settings kept beside the
image and put back by the next boot, backups made, listed and restored.
The root file system type comes from a stand-in /proc/mounts."""
import gzip
import hashlib
import io
import json
import os
import subprocess
import tarfile

import pytest

from fwtest import BUILD, TOP

HERE = os.path.dirname(os.path.abspath(__file__))
HOOK = os.path.join(TOP, "sim", "board", "runner-hook")
OLD = b"\x55"       # the image the partition held before: 1 MiB, the rest erased
OLD_LEN = 1 << 20
KEEP_MARK = b"MTDKEEP1"


def metadata(devices):
    return json.dumps({"metadata_version": "1.0", "supported_devices": devices,
                       "version": {"dist": "Orvo", "version": "20.11.1"}}).encode()


def with_metadata(payload, devices=("talvik,qt-58",), meta=None):
    meta = metadata(list(devices)) if meta is None else meta
    return payload + meta + b"%08d" % len(meta) + b"FWMETA01"


PAYLOAD = bytes(range(256)) * 400  # 102400 bytes: 25 erase blocks


class Board:
    """A private copy of the tree on the board's flash, with a root file
    system of the given type."""

    def __init__(self, tree, flash, tmp, root_fs):
        self.tmp = str(tmp)
        self.tree = os.path.join(self.tmp, "tree")
        subprocess.run(["cp", "-a", tree, self.tree], check=True)
        subprocess.run(["cp", "-a", flash, os.path.join(self.tmp, "flash")], check=True)
        self.parts = {l.split()[1]: l.split() for l in open(os.path.join(self.tmp, "flash", "parts"))}
        self.proc = os.path.join(self.tmp, "proc")
        os.makedirs(self.proc)
        self.root_fs(root_fs)
        self.work = os.path.join(self.tmp, "work")
        self.put("boot-record", b"")
        self.initial = OLD * OLD_LEN + b"\xff" * (self.size - OLD_LEN)
        self.fill(self.initial)
        self.boot()

    def root_fs(self, fs):
        with open(os.path.join(self.proc, "mounts"), "w") as f:
            f.write("%s / %s rw 0 0\nproc /proc proc rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n" % (fs, fs))

    def path(self, name):
        return os.path.join(self.tmp, "flash", self.parts[name][0])

    @property
    def size(self):
        return int(self.parts["firmware"][3], 16)

    def fill(self, data):
        with open(self.path("firmware"), "wb") as f:
            f.write(data)

    def firmware(self):
        return open(self.path("firmware"), "rb").read()

    def put(self, name, data):
        """A file for the command, seen inside as /tmp/qmi-sim/NAME."""
        os.makedirs(os.path.join(self.work, "qmi"), exist_ok=True)
        with open(os.path.join(self.work, "qmi", name), "wb") as f:
            f.write(data)
        return "/tmp/qmi-sim/" + name

    def get(self, name):
        return open(os.path.join(self.work, "qmi", name), "rb").read()

    def sh(self, cmd):
        # /tmp is new at every command: what the boot recorded there comes along
        cmd = "cp /tmp/qmi-sim/boot-record /tmp/sysupgrade.conffiles; " + cmd
        env = dict(os.environ, ROOT_FLASH=self.tmp, ROOT_PROC=self.proc)
        p = subprocess.run([os.path.join(HERE, "board-root"), self.tree, self.work, cmd],
                           capture_output=True, env=env, timeout=120)
        return p.returncode, (p.stdout + p.stderr).decode(errors="replace")

    def upgrade(self, image, args=""):
        return self.sh("sysupgrade %s %s" % (args, self.put("image.bin", image)))

    def boot(self):
        """What the next boot does before the services start."""
        return self.sh("sh /lib/preinit/80_restore_config; cp /tmp/sysupgrade.conffiles /tmp/qmi-sim/boot-record")


def kept(flash):
    """The file the partition keeps at its end, or None."""
    if flash[-8:] != KEEP_MARK:
        return None
    n = int(flash[-16:-8])
    return flash[-16 - n:-16]


def members(tgz):
    with tarfile.open(fileobj=io.BytesIO(tgz), mode="r:gz") as t:
        return {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}


@pytest.fixture(scope="module")
def flash(tmp_path_factory):
    """The board's partitions as the runner's board hook makes them."""
    d = str(tmp_path_factory.mktemp("flash"))
    subprocess.run([HOOK, "host-start", d], check=True, env=dict(os.environ, FW_TOP=TOP, FW_BUILD=BUILD))
    return os.path.join(d, "flash")


@pytest.fixture
def ram(tree, flash, tmp_path):
    return Board(tree, flash, tmp_path, "tmpfs")


@pytest.fixture
def flash_root(tree, flash, tmp_path):
    return Board(tree, flash, tmp_path, "ubifs")


HOSTNAME = ("[ -s /etc/config/system ] || echo 'config system' > /etc/config/system; "
            "uci set system.@system[0].hostname=kept-host && uci commit system")


def test_ram_root_erases_the_partition_writes_keeps_and_reboots(ram):
    rc, out = ram.sh(HOSTNAME)
    assert rc == 0, out
    rc, out = ram.upgrade(with_metadata(PAYLOAD, ["other,board", "talvik,qt-58"]))
    assert rc == 0, out
    assert "Upgrade completed" in out and "reboot requested" in out
    flash = ram.firmware()
    assert flash[:len(PAYLOAD)] == PAYLOAD
    settings = kept(flash)
    assert settings is not None
    saved = members(settings)
    assert b"hostname 'kept-host'" in saved["etc/config/system"]
    assert "etc/shadow" in saved and "etc/config/uhttpd" not in saved, sorted(saved)
    # between the image and the kept settings: all erased
    area = (len(settings) + 16 + 4095) // 4096 * 4096
    assert flash[len(PAYLOAD):-area] == b"\xff" * (ram.size - len(PAYLOAD) - area)


def test_kept_settings_come_back_at_the_next_boot_once(ram):
    ram.sh(HOSTNAME)
    assert ram.upgrade(with_metadata(PAYLOAD))[0] == 0
    rc, out = ram.sh("uci set system.@system[0].hostname=other && uci commit system")
    rc, out = ram.boot()
    assert rc == 0 and "- config restore -" in out, out
    assert ram.sh("uci get system.@system[0].hostname")[1].strip() == "kept-host"
    flash = ram.firmware()
    assert kept(flash) is None and flash[len(PAYLOAD):] == b"\xff" * (ram.size - len(PAYLOAD))
    ram.sh("uci set system.@system[0].hostname=later && uci commit system")
    rc, out = ram.boot()
    assert "config restore" not in out
    assert ram.sh("uci get system.@system[0].hostname")[1].strip() == "later"


def test_flash_root_erases_only_where_the_image_goes(flash_root):
    rc, out = flash_root.upgrade(with_metadata(PAYLOAD), "-n")
    assert rc == 0, out
    flash = flash_root.firmware()
    assert flash[:len(PAYLOAD)] == PAYLOAD
    blocks = (len(PAYLOAD) + 4095) // 4096 * 4096
    assert flash[len(PAYLOAD):blocks] == b"\xff" * (blocks - len(PAYLOAD))
    assert flash[blocks:] == flash_root.initial[blocks:]


def test_gzip_image_is_written_uncompressed(ram):
    rc, out = ram.upgrade(with_metadata(gzip.compress(PAYLOAD)), "-n")
    assert rc == 0, out
    assert ram.firmware()[:len(PAYLOAD) + 1] == PAYLOAD + b"\xff"


def truncated(image, cut):
    return image[:-cut]


REFUSED = [
    ("no metadata", lambda s: PAYLOAD, "Image metadata not found"),
    ("random file", lambda s: os.urandom(50000), "Image metadata not found"),
    ("wrong board", lambda s: with_metadata(PAYLOAD, ["talvik,qt-59"]), "Device talvik,qt-58 not supported by this image"),
    ("empty list", lambda s: with_metadata(PAYLOAD, []), "Device talvik,qt-58 not supported by this image"),
    ("name with a blank", lambda s: with_metadata(PAYLOAD, ["talvik,qt-58 pro"]), "not supported"),
    ("longer name", lambda s: with_metadata(PAYLOAD, ["talvik,qt-58x", "xtalvik,qt-58"]), "not supported"),
    ("names with shell text", lambda s: with_metadata(PAYLOAD, ["$(touch /tmp/ran)", "`touch /tmp/ran`",
                                                                 "x'; touch /tmp/ran; '", "talvik,qt-58\n"]),
     "not supported"),
    ("list as a string", lambda s: with_metadata(PAYLOAD, meta=b'{"supported_devices": "talvik,qt-58"}'),
     "Invalid image metadata"),
    ("metadata not JSON", lambda s: with_metadata(PAYLOAD, meta=b'{"supported_devices": ["talvik,qt-58"'),
     "Invalid image metadata"),
    ("metadata block cut short", lambda s: truncated(with_metadata(PAYLOAD), 4), "Image metadata not found"),
    ("length beyond the file", lambda s: b"x" * 10 + b"%08d" % 90 + b"FWMETA01", "Image metadata not found"),
    ("empty payload", lambda s: with_metadata(b""), "payload is empty"),
    ("gzip data damaged", lambda s: with_metadata(gzip.compress(PAYLOAD)[:-20]), "gzip data is damaged"),
    ("one byte too big", lambda s: with_metadata(b"\x00" * (s + 1)), "Image too big for the partition \"firmware\""),
]


@pytest.mark.parametrize("root", ["ram", "flash_root"])
def test_refused_image_leaves_the_partition_as_it_was(request, root):
    board = request.getfixturevalue(root)
    script = []
    for i, (name, make, message) in enumerate(REFUSED):
        path = board.put("refused%d.bin" % i, make(board.size))
        for args in ("", "-F", "-T"):
            script.append("echo '=== %d %s'; sysupgrade %s %s 2>&1; echo \"=== rc $?\"" % (i, args, args, path))
    rc, out = board.sh("\n".join(script) + "\n[ -e /tmp/ran ] && echo 'metadata ran'")
    assert "metadata ran" not in out
    runs = out.split("=== ")[1:]
    assert len(runs) == 2 * 3 * len(REFUSED), out
    for head, tail in zip(runs[0::2], runs[1::2]):
        i, args = head.split("\n", 1)[0].split(" ", 1)[0], head.split("\n", 1)[0][len(head.split(" ")[0]) + 1:]
        name, _, message = REFUSED[int(i)]
        text = head.split("\n", 1)[1]
        assert tail.startswith("rc 1"), (name, args, text)
        assert message in text and "Image check failed." in text, (name, args, text)
        assert "reboot" not in text and "Upgrade completed" not in text, (name, args, text)
    assert board.firmware() == board.initial


def test_image_that_fits_only_without_the_settings(ram):
    image = with_metadata(b"\x01" * (ram.size - 4095))
    rc, out = ram.upgrade(image, "-T")
    assert rc == 1 and "Image too big to keep the settings beside it" in out, out
    assert ram.firmware() == ram.initial
    rc, out = ram.upgrade(image, "-T -n")
    assert rc == 0 and "Image check passed" in out, out
    rc, out = ram.upgrade(image, "-n")
    assert rc == 0, out
    assert ram.firmware() == b"\x01" * (ram.size - 4095) + b"\xff" * 4095


def test_check_only_and_quiet(ram):
    rc, out = ram.upgrade(with_metadata(PAYLOAD), "--test")
    assert rc == 0 and "Image check passed" in out, out
    assert ram.firmware() == ram.initial
    rc, out = ram.upgrade(with_metadata(PAYLOAD), "-q -n")
    assert rc == 0 and "Performing" not in out and "Erasing" not in out and "Upgrade completed" not in out, out
    rc, out = ram.upgrade(with_metadata(PAYLOAD, ["talvik,qt-59"]), "-q")
    assert rc == 1 and "not supported" in out


def test_upgrade_without_settings_drops_settings_kept_before(flash_root):
    flash_root.root_fs("tmpfs")
    assert flash_root.sh("sysupgrade -r " + flash_root.put("b.tgz", backup({"etc/x": b"1\n"})))[0] == 0
    flash_root.root_fs("ubifs")
    assert kept(flash_root.firmware()) is not None
    assert flash_root.upgrade(with_metadata(PAYLOAD), "-n")[0] == 0
    assert kept(flash_root.firmware()) is None
    assert "config restore" not in flash_root.boot()[1]


def test_usage_and_bad_options(ram):
    rc, out = ram.sh("sysupgrade --help")
    assert rc == 1 and "-F | --force" in out and "refused all the same" in out
    cmds = ("sysupgrade", "sysupgrade -x /tmp/a", "sysupgrade -b", "sysupgrade -b /tmp/a -r /tmp/b",
            "sysupgrade /tmp/a /tmp/b", "sysupgrade -l extra", "sysupgrade /tmp/missing.bin")
    rc, out = ram.sh("; ".join("echo '=== %s'; %s 2>&1; echo \"=== rc $?\"" % (c, c) for c in cmds))
    runs = out.split("=== ")[1:]
    for cmd, text, status in zip(cmds, runs[0::2], runs[1::2]):
        assert status.startswith("rc 1"), (cmd, text)
        assert ("Image file not found" if "missing" in cmd else "Usage: sysupgrade") in text, (cmd, text)


def backup(files):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as t:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def test_backup_lists_the_changed_configuration_and_the_keep_lists(ram):
    ram.sh(HOSTNAME + " && echo /etc/mine/ >> /etc/sysupgrade.conf && mkdir -p /etc/mine && echo a > /etc/mine/a"
           " && echo /etc/nosuch >> /etc/sysupgrade.conf")
    rc, out = ram.sh("sysupgrade -l")
    assert rc == 0, out
    listed = out.split()
    assert listed == sorted(["/etc/config/system", "/etc/group", "/etc/passwd", "/etc/shadow",
                             "/etc/sysupgrade.conf", "/etc/mine/a"]), listed
    rc, out = ram.sh("sysupgrade -b /tmp/qmi-sim/b.tgz")
    assert rc == 0, out
    assert sorted("/" + n for n in members(ram.get("b.tgz"))) == listed
    # to standard output, the messages beside it
    rc, out = ram.sh("sysupgrade -b - > /tmp/qmi-sim/out.tgz 2>/dev/null")
    assert rc == 0 and members(ram.get("out.tgz")) == members(ram.get("b.tgz"))
    rc, out = ram.sh("sysupgrade -v --create-backup /tmp/qmi-sim/v.tgz")
    assert "etc/config/system" in out


def test_restore_puts_back_the_files_and_keeps_them_on_the_ram_root(ram):
    archive = backup({"etc/config/system": b"config system\n\toption hostname 'restored'\n", "etc/extra": b"x\n"})
    rc, out = ram.sh("sysupgrade --restore-backup " + ram.put("b.tgz", archive))
    assert rc == 0, out
    assert ram.sh("uci get system.@system[0].hostname")[1].strip() == "restored"
    assert kept(ram.firmware()) == archive
    assert ram.firmware()[:-4096] == ram.initial[:-4096], "only the last block is taken"
    ram.sh("rm /etc/extra && uci set system.@system[0].hostname=changed && uci commit system")
    assert "- config restore -" in ram.boot()[1]
    assert ram.sh("uci get system.@system[0].hostname; cat /etc/extra")[1].split() == ["restored", "x"]


def test_restore_on_a_flash_root_keeps_nothing(flash_root):
    rc, out = flash_root.sh("sysupgrade -r " + flash_root.put("b.tgz", backup({"etc/extra": b"x\n"})))
    assert rc == 0, out
    assert flash_root.firmware() == flash_root.initial


def test_restore_refusals_and_check_only(ram):
    before = ram.firmware()
    cut = backup({"etc/extra": os.urandom(3000)})[:-30]
    for name, data in (("bad.tgz", b"not an archive"), ("cut.tgz", cut)):
        for args in ("-r", "-T -r"):
            rc, out = ram.sh("sysupgrade %s %s" % (args, ram.put(name, data)))
            assert rc == 1 and "is not a backup archive" in out, (name, args, out)
    rc, out = ram.sh("sysupgrade --test --restore-backup %s && echo checked; cat /etc/extra"
                     % ram.put("b.tgz", backup({"etc/extra": b"x\n"})))
    assert "checked" in out and "No such file" in out, "checked, not restored"
    assert ram.firmware() == before
    # the end of the partition holds an image: the settings cannot wait there
    ram.fill(b"\x00" * ram.size)
    rc, out = ram.sh("sysupgrade -r " + ram.put("b.tgz", backup({"etc/extra": b"x\n"})))
    assert rc == 1 and "cannot be kept for the next boot" in out and "in use" in out, out
    assert ram.firmware() == b"\x00" * ram.size


def test_read_only_partitions_and_mtd_usage(ram):
    rc, out = ram.sh("echo x > /tmp/x && mtd write /tmp/x hard_config")
    assert rc == 1 and "Could not open mtd device: hard_config" in out
    rc, out = ram.sh("mtd erase nosuch")
    assert rc == 1 and "Could not open mtd device: nosuch" in out
    rc, out = ram.sh("mtd -j /tmp/x erase firmware")
    assert rc == 2 and "Usage: mtd" in out
    # board_info reads the factory data from the same partitions
    rc, out = ram.sh("board_info")
    assert rc == 0 and "QT58-SIM-00001" in out, out
