"""The target root file system on a real MIPS Linux kernel: Debian's Malta
kernel under qemu-system-mipsel, with the image's initramfs archive as its
initrd. The archive is given as it is, followed by a second archive that
adds one start script (malta-probe) reporting on the serial console what
runs once the boot has settled; the kernel unpacks both in turn.

(The built-in stream cannot be handed over itself: the Malta kernel
recognises LZMA initrds by the properties of its own build only.)"""
import glob
import io
import json
import os
import re
import subprocess

import mkinitramfs
import pytest

from fwtest.imagefiles import path, read

HERE = os.path.dirname(os.path.abspath(__file__))

BOOT_TIMEOUT = 170


def malta_kernel():
    found = sorted(glob.glob("/boot/vmlinuz-*-4kc-malta"))
    if not found:
        pytest.fail("no Malta kernel in /boot (linux-image-4kc-malta:mipsel)")
    return found[-1]


def probe_archive():
    buf = io.BytesIO()
    w = mkinitramfs.Writer(buf, 0)
    with open(os.path.join(HERE, "malta-probe"), "rb") as f:
        w.entry("etc/rc.d/S99zzprobe", 0o100755, f.read())
    w.trailer()
    return buf.getvalue()


def section(console, name):
    """The probe's output between its line "probe: NAME" and the next."""
    m = re.search(r"^probe: %s\r?\n(.*?)^probe: " % re.escape(name), console, re.S | re.M)
    assert m, "no probe section %s" % name
    return m.group(1)


@pytest.fixture(scope="module")
def console(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("malta")
    initrd = tmp / "initrd.cpio"
    initrd.write_bytes(read("initramfs.cpio") + probe_archive())
    cmd = ["qemu-system-mipsel", "-M", "malta", "-m", "256", "-nic", "none", "-vga", "none", "-display", "none",
           "-monitor", "none", "-serial", "stdio", "-no-reboot", "-kernel", malta_kernel(),
           "-initrd", str(initrd), "-append", "console=ttyS0 panic=-1 quiet"]
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        out, _ = proc.communicate(timeout=BOOT_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
        pytest.fail("no power-off within %d s; console:\n%s" % (BOOT_TIMEOUT, out.decode(errors="replace")))
    text = out.decode(errors="replace").replace("\r\n", "\n")
    assert proc.returncode == 0, text
    return text


def test_init_runs_from_the_archive(console):
    assert "Initramfs unpacking failed" not in console
    assert "Kernel panic" not in console
    assert "procd: - init -" in console
    assert console.index("procd: - init -") < console.index("procd: - init complete -")
    # /init set the variable and handed over to init, which kept it.
    assert "probe: begin INITRAMFS=1" in console
    mounts = [line.split()[:3] for line in section(console, "mounts").splitlines()]
    assert ["rootfs", "/", "rootfs"] in mounts
    assert not [m for m in mounts if m[1] == "/" and m[0] != "rootfs"]
    assert {m[1] for m in mounts} >= {"/proc", "/sys", "/tmp"}


def test_start_scripts_and_services(console):
    processes = section(console, "processes")
    assert re.search(r"^\s*1 /sbin/procd$", processes, re.M)
    for daemon in ("/sbin/ubusd", "/sbin/procd bus", "/sbin/syslogd"):
        assert re.search(r"^\s*\d+ %s" % re.escape(daemon), processes, re.M), daemon
    services = json.loads(section(console, "services"))
    # Every enabled start script that declares its service with the service
    # manager has registered it; every instance it asked for is running.
    rcd = path("rootfs/etc/rc.d")
    for link in sorted(os.listdir(rcd)):
        if not link.startswith("S"):
            continue
        name = re.sub(r"^S\d+", "", link)
        with open(os.path.join(path("rootfs/etc/init.d"), name)) as f:
            script = f.read()
        if "USE_PROCD=1" in script and "start_service" in script and name != "boot":
            assert name in services, name
    assert set(services["ubus"]["instances"]) == {"ubusd", "service"}
    for name, svc in services.items():
        for inst, state in svc["instances"].items():
            assert state["running"], (name, inst)
    assert "service" in section(console, "bus").split()
    # The product's board identity reader ran at its place in the boot
    # (there is no factory data partition on this machine, and it says so).
    assert "board_info: cannot open /dev/mtd2" in console
    assert "procd[1]: - init complete -" in section(console, "log")
